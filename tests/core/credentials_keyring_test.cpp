// The credential store against a real gnome-keyring on a private session bus (run through
// tests/support/with-keyring), and the start-up migration of credentials out of config.toml.
#include "credentials.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "config.h"
#include "credential_migration.h"
#include "support/temp_dir.h"

// libsecret 0.20.5 leaks two 8-byte blocks of the prompt proxy it makes when a prompt is dismissed
// during collection creation (NoDefaultCollectionChild). Not ours; suppressed for this binary only,
// and only that allocation site. GLib has no frame pointers, so the child that meets it runs with
// the slow unwinder (see KeyringWithoutDefaultCollection), or the site would not be on the stack.
extern "C" const char* __lsan_default_suppressions() { return "leak:_secret_prompt_instance\n"; }

namespace vantorel {
namespace {

const std::string kNoCredentials =
    "Failed to load credentials: No matching entry found in the secret store \u2014 No credentials saved. Open "
    "Settings and enter your broker username/password.";
const std::string kCheckService = " \u2014 Check that your OS keyring service is running.";

// Some cases need a process of their own (a keyring they may lock, a bus without a keyring): their
// parent test starts this binary again under `launcher`, running only the child test, which is
// skipped everywhere else.
bool is_child(const std::string& role) {
  const char* value = std::getenv("VANTOREL_TEST_CHILD");
  return value != nullptr && role == value;
}

// The child's exit status; -1 when it died or when the child test never started (a filter that
// matches nothing would otherwise pass silently).
int run_child(const std::string& launcher, const std::string& role, const std::string& test_name) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const std::string command = "VANTOREL_TEST_CHILD=" + role + " VANTOREL_TEST_CHILD_MARKER=" + marker.string() + " " +
                              launcher + " /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=" + test_name + " --gtest_brief=1 >&2";
  const int status = std::system(command.c_str());
  if (!std::filesystem::exists(marker)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void mark_child_started() {
  if (const char* marker = std::getenv("VANTOREL_TEST_CHILD_MARKER")) test::write_file(marker, "");
}

#define CHILD_ONLY(role)                                                       \
  if (!is_child(role)) GTEST_SKIP() << "runs in a child process of its own"; \
  mark_child_started()

// Runs a shell command, feeding `input` to it; returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command, const std::string& input = "") {
  test::TempDir dir;
  test::write_file(dir / "in", input);
  const std::string full = command + " <" + (dir / "in").string() + " >" + (dir / "out").string() + " 2>/dev/null";
  const int status = std::system(full.c_str());
  return {test::read_file(dir / "out"), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// An item as the store holds it, read with libsecret directly.
struct StoredItem {
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string secret;
  std::string content_type;
};

// Every item of the service "vantorel", in any collection.
std::vector<StoredItem> stored_items() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) {
    ADD_FAILURE() << "no secret service: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return {};
  }
  GHashTable* query = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(query, const_cast<char*>("service"), const_cast<char*>("vantorel"));
  GList* found = secret_service_search_sync(
      service, nullptr, query,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(query);
  std::vector<StoredItem> items;
  for (GList* node = found; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    StoredItem out;
    GHashTable* attributes = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, attributes);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      out.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(attributes);
    gchar* label = secret_item_get_label(item);
    out.label = label;
    g_free(label);
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      out.secret.assign(bytes, length);
      out.content_type = secret_value_get_content_type(secret);
      secret_value_unref(secret);
    }
    items.push_back(std::move(out));
  }
  g_list_free_full(found, g_object_unref);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_object_unref(service);
  return items;
}

std::size_t count_entries(const std::vector<StoredItem>& items, const std::string& name) {
  std::size_t n = 0;
  for (const auto& item : items) n += item.attributes.count("username") && item.attributes.at("username") == name;
  return n;
}

// Stores an item the way other programs do, with secret-tool.
void store_with_secret_tool(const std::string& attributes, const std::string& secret) {
  const auto [out, status] = run("secret-tool store --label=other-program " + attributes, secret);
  ASSERT_EQ(status, 0) << "secret-tool store " << attributes;
}

std::string lookup_with_secret_tool(const std::string& attributes) {
  return run("secret-tool lookup " + attributes).first;
}

// Every file under `root` whose bytes contain `needle`.
std::vector<std::string> files_containing(const std::filesystem::path& root, const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    try {
      if (test::read_file(it->path()).find(needle) != std::string::npos) hits.push_back(it->path().string());
    } catch (const std::exception&) {
    }
  }
  return hits;
}

// Collects what is written to standard error (where diagnostics go) while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string finish() {
    restore();
    return test::read_file(path_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  test::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

class CredentialsKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests delete every vantorel entry: never let them near the trader's own keyring.
    ASSERT_TRUE(private_keyring()) << "run through tests/support/with-keyring";
    clear();
  }
  void TearDown() override { clear(); }
  static bool private_keyring() {
    return std::getenv("VANTOREL_PRIVATE_KEYRING") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  }
  static void clear() {
    if (private_keyring()) run("secret-tool clear service vantorel");
  }
};

TEST_F(CredentialsKeyring, EmptyStoreSaysNoCredentialsSaved) {
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), Error::Kind::Config);
  EXPECT_EQ(loaded.error().message(), kNoCredentials);
}

TEST_F(CredentialsKeyring, SaveThenLoadAndReplaceWithoutDuplicates) {
  ASSERT_TRUE(save_credentials("trader@example.com", "pässwörd \"q\" 😀"));
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (Credentials{"trader@example.com", "pässwörd \"q\" 😀"}));

  // The stored layout, which other installations read.
  auto items = stored_items();
  ASSERT_EQ(items.size(), 2u);
  for (const StoredItem& item : items) {
    const std::string name = item.attributes.at("username");
    EXPECT_EQ(item.attributes.at("service"), "vantorel");
    EXPECT_EQ(item.attributes.at("target"), "default");
    EXPECT_EQ(item.attributes.at("application"), "vantorel");
    // Nothing beyond the layout. gnome-keyring itself may report its generic schema name on an
    // item that has none once it has re-read its keyring file; that one is not ours.
    auto extra = item.attributes;
    for (const char* ours : {"service", "username", "target", "application"}) extra.erase(ours);
    if (extra.count("xdg:schema") && extra.at("xdg:schema") == "org.freedesktop.Secret.Generic") extra.erase("xdg:schema");
    EXPECT_TRUE(extra.empty()) << extra.begin()->first;
    EXPECT_EQ(item.label, name + "@vantorel:default (vantorel credential store)");
    EXPECT_EQ(item.content_type, "text/plain");
    EXPECT_EQ(item.secret, name == "username" ? "trader@example.com" : "pässwörd \"q\" 😀");
  }
  EXPECT_EQ(lookup_with_secret_tool("service vantorel username password target default"), "pässwörd \"q\" 😀");

  ASSERT_TRUE(save_credentials("second", ""));
  loaded = load_credentials();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (Credentials{"second", ""}));  // an empty secret is returned as it is
  items = stored_items();
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(count_entries(items, "username"), 1u);
  EXPECT_EQ(count_entries(items, "password"), 1u);
}

TEST_F(CredentialsKeyring, ReadsEntriesWrittenByOtherPrograms) {
  store_with_secret_tool("service vantorel username username target default", "from-elsewhere");
  store_with_secret_tool("service vantorel username password target default", "pw-elsewhere");
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (Credentials{"from-elsewhere", "pw-elsewhere"}));

  // Replacing them keeps one item each.
  ASSERT_TRUE(save_credentials("u2", "p2"));
  EXPECT_EQ(stored_items().size(), 2u);
  EXPECT_EQ(lookup_with_secret_tool("service vantorel username username"), "u2");
}

TEST_F(CredentialsKeyring, EntryWithoutTargetInDefaultCollectionIsReadAndReplaced) {
  store_with_secret_tool("service vantorel username username", "no-target-user");
  store_with_secret_tool("service vantorel username password", "no-target-pw");
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, (Credentials{"no-target-user", "no-target-pw"}));

  ASSERT_TRUE(save_credentials("replaced-user", "replaced-pw"));
  const auto items = stored_items();
  ASSERT_EQ(items.size(), 2u);  // replaced in place, not added beside
  EXPECT_EQ(*load_credentials(), (Credentials{"replaced-user", "replaced-pw"}));
  for (const auto& item : items) EXPECT_EQ(item.attributes.count("target"), 0u);
}

TEST_F(CredentialsKeyring, StoredUserNameWithoutPasswordReportsThePassword) {
  store_with_secret_tool("service vantorel username username target default", "only-user");
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "Failed to load password from keyring: No matching entry found in the secret store");
}

TEST_F(CredentialsKeyring, AmbiguousEntriesFailAndTouchNothing) {
  // Two items that both match service+username+target, told apart by an attribute lookups ignore.
  store_with_secret_tool("service vantorel username username target default application one", "u-one");
  store_with_secret_tool("service vantorel username username target default application two", "u-two");
  store_with_secret_tool("service vantorel username password target default", "pw");

  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Failed to load credentials: Entry 'username' is ambiguous: 2 matching items "
                                      "in the secret store" + kCheckService);

  StderrCapture stderr_capture;
  const auto saved = save_credentials("new-user", "new-secret-pw");
  EXPECT_EQ(stderr_capture.finish().find("new-secret-pw"), std::string::npos);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "Failed to save username to keyring: Entry 'username' is ambiguous: 2 matching items in the secret store");
  EXPECT_EQ(saved.error().message().find("new-secret-pw"), std::string::npos);

  const auto items = stored_items();
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    const std::string& application = item.attributes.count("application") ? item.attributes.at("application") : "";
    EXPECT_EQ(item.secret, application == "one" ? "u-one" : application == "two" ? "u-two" : "pw");
  }

  // Ambiguity in the password: the user name is stored, the password left alone.
  clear();
  store_with_secret_tool("service vantorel username password target default application one", "p-one");
  store_with_secret_tool("service vantorel username password target default application two", "p-two");
  const auto half = save_credentials("stored-user", "never-stored-pw");
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().message(),
            "Failed to save password to keyring: Entry 'password' is ambiguous: 2 matching items in the secret store");
  EXPECT_EQ(lookup_with_secret_tool("service vantorel username username"), "stored-user");
  EXPECT_EQ(count_entries(stored_items(), "password"), 2u);
}

TEST_F(CredentialsKeyring, SecretThatIsNotTextIsReported) {
  store_with_secret_tool("service vantorel username username target default", "bad\xff\xfe");
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "Failed to load credentials: The stored secret is not valid UTF-8 text" + kCheckService);
}

TEST_F(CredentialsKeyring, EntryHandlesTouchTheStoreOnlyWhenUsed) {
  const auto entry = get_entry("username");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name(), "username");
  EXPECT_TRUE(stored_items().empty());
  const auto read = entry->get_password();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, StoreError::Kind::NoEntry);
  ASSERT_TRUE(entry->set_password("x"));
  EXPECT_EQ(*entry->get_password(), "x");
  EXPECT_FALSE(get_entry(""));
}

// Transfer sessions the keyring holds open (children of its session object).
int open_sessions() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return -1;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/session",
                                                "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return -1;
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  int count = 0;
  for (const gchar* at = xml; (at = std::strstr(at, "<node name=")) != nullptr; ++at) ++count;
  g_variant_unref(reply);
  return count;
}

TEST_F(CredentialsKeyring, EveryCallClosesItsSession) {
  const int before = open_sessions();
  ASSERT_GE(before, 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(save_credentials("u", "p"));
    ASSERT_TRUE(load_credentials());
  }
  (void)load_credentials();
  EXPECT_EQ(open_sessions(), before);
}

TEST_F(CredentialsKeyring, CallsFromSeveralThreadsAtOnce) {
  ASSERT_TRUE(save_credentials("threads-user", "threads-pw"));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const auto loaded = load_credentials();
        if (loaded && *loaded == Credentials{"threads-user", "threads-pw"}) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 20);
}

// Two saves of a first entry at once (a settings save pressed twice) both find no entry; had both
// added one, every later load and save would fail on the ambiguity.
TEST_F(CredentialsKeyring, ConcurrentFirstSavesMakeOneEntryEach) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    clear();
    std::atomic<int> waiting{4};
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (--waiting; waiting.load() > 0;) std::this_thread::yield();
        if (save_credentials("user-" + std::to_string(t), "pw-" + std::to_string(t))) ++good;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 4);
    const auto items = stored_items();
    EXPECT_EQ(count_entries(items, "username"), 1u);
    EXPECT_EQ(count_entries(items, "password"), 1u);
    const auto loaded = load_credentials();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->username.rfind("user-", 0), 0u);
  }
}

TEST_F(CredentialsKeyring, LockedKeyringIsRefusedAccess) {
  if (std::getenv("VANTOREL_TEST_CHILD") != nullptr) GTEST_SKIP();
  // A keyring of its own: once locked, nothing short of a prompt opens it again.
  const std::string with_keyring = std::string(VANTOREL_SOURCE_DIR) + "/tests/support/with-keyring";
  EXPECT_EQ(run_child(with_keyring, "locked", "CredentialsKeyring.LockedKeyringChild"), 0);
}

TEST_F(CredentialsKeyring, LockedKeyringChild) {
  CHILD_ONLY("locked");
  ASSERT_TRUE(save_credentials("locked-user", "locked-pw"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1);
  g_list_free_full(collections, g_object_unref);

  // No desktop to show the unlock prompt on: the store hands out nothing.
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Failed to load credentials: The secret store returned no secret (the item is "
                                      "locked) \u2014 No keyring backend available. Ensure gnome-keyring-daemon is "
                                      "running and that vantorel was built with Secret Service support (libsecret).");
  EXPECT_NE(loaded.error().message().find(" \u2014 No keyring backend available. Ensure gnome-keyring-daemon is "
                                          "running"),
            std::string::npos)
      << loaded.error().message();

  // Writing is refused too, whether the item exists or would be new, and the secret is not shown.
  const auto saved = save_credentials("other-user", "locked-new-pw");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Failed to save username to keyring: The secret store item is locked");
  const auto fresh = get_entry("fresh-entry")->set_password("locked-new-pw");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().kind, StoreError::Kind::NoStorageAccess);
  EXPECT_EQ(fresh.error().description, "The default collection is locked");
  g_object_unref(service);
}

TEST_F(CredentialsKeyring, KeyringWithoutDefaultCollection) {
  if (std::getenv("VANTOREL_TEST_CHILD") != nullptr) GTEST_SKIP();
  const std::string with_keyring = std::string(VANTOREL_SOURCE_DIR) + "/tests/support/with-keyring";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string unwinder = "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0 ";
  EXPECT_EQ(run_child(unwinder + with_keyring, "no-default", "CredentialsKeyring.NoDefaultCollectionChild"), 0);
}

TEST_F(CredentialsKeyring, NoDefaultCollectionChild) {
  CHILD_ONLY("no-default");
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  ASSERT_TRUE(secret_collection_delete_sync(collection, nullptr, &error)) << error->message;
  g_object_unref(collection);
  g_object_unref(service);

  // Nothing to find: no entry, not an error of the store.
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), kNoCredentials);

  // Writing tries to create the default collection; the keyring wants a password for it, and with
  // no desktop to ask on, the store refuses.
  const auto saved = save_credentials("user", "pw-not-stored");
  ASSERT_FALSE(saved);
  // libsecret reports the dismissed creation prompt as "No such secret collection at path: /".
  EXPECT_EQ(saved.error().message().rfind("Failed to save username to keyring: ", 0), 0u) << saved.error().message();
  EXPECT_EQ(saved.error().message().find("pw-not-stored"), std::string::npos);
}

// ---- Migration ----------------------------------------------------------------------------------

class MigrationKeyring : public CredentialsKeyring {
 protected:
  std::filesystem::path write_config(const std::string& broker_extra) {
    const auto path = dir_ / "config.toml";
    test::write_file(path, "theme = \"blood\"\n[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://b\"\n" +
                               broker_extra + "[account]\nid = \"ACC\"\n");
    return path;
  }
  test::TempDir dir_;
};

TEST_F(MigrationKeyring, MovesBothIntoTheStoreAndOutOfTheFile) {
  const std::string secret = "migr8-S3cret-pw";
  const auto path = write_config("username = \"file-user\"\npassword = \"" + secret + "\"\n");
  auto config = Config::load(path);
  ASSERT_TRUE(config);

  StderrCapture stderr_capture;
  migrate_credentials(*config, path);
  const std::string diagnostics = stderr_capture.finish();

  EXPECT_FALSE(config->broker.username);
  EXPECT_FALSE(config->broker.password);
  EXPECT_EQ(*load_credentials(), (Credentials{"file-user", secret}));
  const auto reloaded = Config::load(path);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(*reloaded, *config);  // everything else kept
  EXPECT_EQ(reloaded->theme, "blood");
  EXPECT_EQ(reloaded->account.id, "ACC");

  // The password is nowhere in plain text: not in the configuration, not under HOME or the
  // keyring's data directory, not in any diagnostic.
  EXPECT_EQ(test::read_file(path).find("file-user"), std::string::npos);
  EXPECT_TRUE(files_containing(dir_.path(), secret).empty());
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    if (const char* root = std::getenv(variable)) {
      EXPECT_EQ(files_containing(root, secret), std::vector<std::string>{}) << variable;
    }
  }
  EXPECT_EQ(diagnostics.find(secret), std::string::npos) << diagnostics;
}

TEST_F(MigrationKeyring, IncompleteCredentialsLeaveFileAndStoreAlone) {
  struct Case {
    const char* name;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"password only", "password = \"lonely-pw\"\n"},
      {"username only", "username = \"lonely-user\"\n"},
      {"empty password", "username = \"u\"\npassword = \"\"\n"},
      {"empty username", "username = \"\"\npassword = \"pw\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write_config(c.extra);
    const std::string before = test::read_file(path);
    auto config = Config::load(path);
    ASSERT_TRUE(config);
    migrate_credentials(*config, path);
    EXPECT_FALSE(config->broker.username);
    EXPECT_FALSE(config->broker.password);
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_TRUE(stored_items().empty());
  }
}

TEST_F(MigrationKeyring, StoreFailureLeavesTheFileAndSaysNothing) {
  store_with_secret_tool("service vantorel username username target default application one", "a");
  store_with_secret_tool("service vantorel username username target default application two", "b");
  const std::string secret = "kept-in-file-pw";
  const auto path = write_config("username = \"file-user\"\npassword = \"" + secret + "\"\n");
  const std::string before = test::read_file(path);
  auto config = Config::load(path);
  ASSERT_TRUE(config);

  StderrCapture stderr_capture;
  migrate_credentials(*config, path);
  const std::string diagnostics = stderr_capture.finish();

  EXPECT_FALSE(config->broker.password);
  EXPECT_EQ(test::read_file(path), before);  // moved again at the next start
  EXPECT_EQ(count_entries(stored_items(), "password"), 0u);
  EXPECT_EQ(diagnostics, "");
}

TEST_F(MigrationKeyring, FailedRewriteIsIgnored) {
  const auto path = write_config("username = \"file-user\"\npassword = \"pw-x\"\n");
  auto config = Config::load(path);
  ASSERT_TRUE(config);
  // The record cannot be written: the store takes the credentials, the file stays as it was.
  config->tui.refresh_ms = ~0ULL;
  const std::string before = test::read_file(path);
  migrate_credentials(*config, path);
  EXPECT_EQ(test::read_file(path), before);
  EXPECT_EQ(*load_credentials(), (Credentials{"file-user", "pw-x"}));
}

// ---- Without a Secret Service -------------------------------------------------------------------

TEST(CredentialsWithoutSecretService, NoSecretServiceOnTheBus) {
  if (std::getenv("VANTOREL_TEST_CHILD") != nullptr) GTEST_SKIP();
  // A bus on which nothing can be activated, so no keyring starts on demand.
  const std::string config = std::string(VANTOREL_SOURCE_DIR) + "/tests/support/empty-session-bus.conf";
  EXPECT_EQ(run_child("dbus-run-session --config-file=" + config + " --", "empty-bus",
                      "CredentialsWithoutSecretService.EmptyBusChild"),
            0);
}

TEST(CredentialsWithoutSecretService, EmptyBusChild) {
  CHILD_ONLY("empty-bus");
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "Failed to load credentials: The name org.freedesktop.secrets was not provided by any .service files" +
                kCheckService);

  const std::string secret = "no-service-pw";
  const auto saved = save_credentials("user", secret);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "Failed to save username to keyring: The name org.freedesktop.secrets was not provided by any .service "
            "files");

  // Migration with no keyring: the file keeps the credentials, nothing is said.
  test::TempDir dir;
  const auto path = dir / "config.toml";
  test::write_file(path, "[broker]\nbase_url = \"\"\nusername = \"u\"\npassword = \"" + secret + "\"\n");
  const std::string before = test::read_file(path);
  auto config = Config::load(path);
  ASSERT_TRUE(config);
  StderrCapture stderr_capture;
  migrate_credentials(*config, path);
  EXPECT_EQ(stderr_capture.finish(), "");
  EXPECT_FALSE(config->broker.password);
  EXPECT_EQ(test::read_file(path), before);
}

TEST(CredentialsWithoutSecretService, NoSessionBusAtAll) {
  if (std::getenv("VANTOREL_TEST_CHILD") != nullptr) GTEST_SKIP();
  EXPECT_EQ(run_child("env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY", "no-bus", "CredentialsWithoutSecretService.NoBusChild"),
            0);
}

TEST(CredentialsWithoutSecretService, NoBusChild) {
  CHILD_ONLY("no-bus");
  const auto loaded = load_credentials();
  ASSERT_FALSE(loaded);
  const std::string& text = loaded.error().message();
  EXPECT_EQ(text.rfind("Failed to load credentials: ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - kCheckService.size()), kCheckService) << text;
}

}  // namespace
}  // namespace vantorel
