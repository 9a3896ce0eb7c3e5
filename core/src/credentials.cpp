#include "credentials.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
// The session's object path (secret-paths.h) is needed to close it; libsecret marks that part of its
// API as subject to change, though it has not changed since 0.16.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "util/utf8.h"

namespace vantorel {
namespace {

constexpr const char* kService = "vantorel";
constexpr const char* kTarget = "default";
// Identifies our writes among the items of the store; lookups never match on it.
constexpr const char* kApplication = "vantorel";
constexpr const char* kContentType = "text/plain";

// ---- Ownership of GLib objects ------------------------------------------------------------------

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// A GError taken over from a GLib call; frees it on scope exit.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

// The items a search returned; owns one reference to each.
using Items = std::vector<GObjectPtr<SecretItem>>;

Items take_items(GList* list) {
  Items items;
  for (GList* node = list; node != nullptr; node = node->next) {
    items.emplace_back(static_cast<SecretItem*>(node->data));
  }
  g_list_free(list);
  return items;
}

// ---- Errors -------------------------------------------------------------------------------------

StoreError refused(std::string description) {
  return {StoreError::Kind::NoStorageAccess, std::move(description)};
}

StoreError store_error(const GErrorHolder& error) {
  const GError* e = error.get();
  std::string description = e->message != nullptr ? e->message : "unknown secret store error";
  // The store answers "locked" or "denied" when it will not hand out a secret; everything else
  // (no service on the bus, broken D-Bus, protocol errors) means the store itself is unusable.
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return refused(std::move(description));
  if (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_ACCESS_DENIED) {
    return refused(std::move(description));
  }
  return {StoreError::Kind::PlatformFailure, std::move(description)};
}

StoreError ambiguous(const std::string& name, std::size_t count) {
  return {StoreError::Kind::Ambiguous,
          fmt::format("Entry '{}' is ambiguous: {} matching items in the secret store", name, count)};
}

// ---- The store ----------------------------------------------------------------------------------

AttributesPtr attributes(const std::string& name, bool with_target, bool with_application) {
  AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
  // The hash table borrows these strings; they outlive every call that uses the table.
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(name.c_str()));
  if (with_target) g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(kTarget));
  if (with_application) {
    g_hash_table_insert(table.get(), const_cast<char*>("application"), const_cast<char*>(kApplication));
  }
  return table;
}

// A proxy and a transfer session of our own for each call: nothing is shared between threads or
// kept between calls, and a keyring restarted between two calls is simply found again. The session
// is closed explicitly because dropping the proxy does not tell the keyring, which would otherwise
// keep one session per call until the process leaves the bus.
class ServiceConnection {
 public:
  explicit ServiceConnection(SecretService* service) : service_(service) {}
  ServiceConnection(ServiceConnection&& other) noexcept : service_(std::exchange(other.service_, nullptr)) {}
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;
  ServiceConnection& operator=(ServiceConnection&&) = delete;
  ~ServiceConnection() {
    if (service_ == nullptr) return;
    if (const gchar* session = secret_service_get_session_dbus_path(service_)) {
      GDBusProxy* proxy = G_DBUS_PROXY(service_);
      GVariant* reply = g_dbus_connection_call_sync(
          g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), session, "org.freedesktop.Secret.Session",
          "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
      if (reply != nullptr) g_variant_unref(reply);
    }
    g_object_unref(service_);
  }
  SecretService* get() const { return service_; }

 private:
  SecretService* service_;
};

tl::expected<ServiceConnection, StoreError> open_service() {
  GErrorHolder error;
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                    nullptr, error.out());
  if (error || service == nullptr) {
    if (service != nullptr) g_object_unref(service);
    return tl::unexpected(error ? store_error(error) : refused("The secret store could not be opened"));
  }
  return ServiceConnection(service);
}

// nullptr (and no error) when the store has no default collection.
tl::expected<GObjectPtr<SecretCollection>, StoreError> default_collection(SecretService* service) {
  GErrorHolder error;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, error.out());
  if (error) {
    if (collection != nullptr) g_object_unref(collection);
    return tl::unexpected(store_error(error));
  }
  return GObjectPtr<SecretCollection>(collection);
}

// Every item that is the entry `name`: first service+username+target over all collections, then,
// when nothing matched, service+username in the default collection (items stored without target).
tl::expected<Items, StoreError> find_items(SecretService* service, const std::string& name, bool load_secrets) {
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                    (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  {
    GErrorHolder error;
    const AttributesPtr query = attributes(name, true, false);
    GList* found = secret_service_search_sync(service, nullptr, query.get(), flags, nullptr, error.out());
    Items items = take_items(found);
    if (error) return tl::unexpected(store_error(error));
    if (!items.empty()) return items;
  }
  auto collection = default_collection(service);
  if (!collection) return tl::unexpected(collection.error());
  if (!*collection) return Items{};
  GErrorHolder error;
  const AttributesPtr query = attributes(name, false, false);
  GList* found = secret_collection_search_sync(collection->get(), nullptr, query.get(), flags, nullptr, error.out());
  Items items = take_items(found);
  if (error) return tl::unexpected(store_error(error));
  return items;
}

// The default collection, created (labelled "default") when the store has none, and unlocked.
tl::expected<GObjectPtr<SecretCollection>, StoreError> writable_default_collection(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return tl::unexpected(collection.error());
  if (!*collection) {
    GErrorHolder error;
    SecretCollection* created = secret_collection_create_sync(service, "default", "default",
                                                              SECRET_COLLECTION_CREATE_NONE, nullptr, error.out());
    if (error || created == nullptr) {
      if (created != nullptr) g_object_unref(created);
      return tl::unexpected(error ? store_error(error) : refused("The default collection was not created"));
    }
    collection->reset(created);
  }
  if (secret_collection_get_locked(collection->get())) {
    GErrorHolder error;
    GList objects{collection->get(), nullptr, nullptr};
    const gint unlocked = secret_service_unlock_sync(service, &objects, nullptr, nullptr, error.out());
    if (error) return tl::unexpected(store_error(error));
    // A dismissed unlock prompt is not an error to the store: nothing was unlocked, that is all.
    if (unlocked < 1) {
      return tl::unexpected(refused("The default collection is locked"));
    }
  }
  return std::move(*collection);
}

}  // namespace

tl::expected<std::string, StoreError> CredentialEntry::get_password() const {
  auto service = open_service();
  if (!service) return tl::unexpected(service.error());
  auto items = find_items(service->get(), name_, true);
  if (!items) return tl::unexpected(items.error());
  if (items->empty()) return tl::unexpected(StoreError{StoreError::Kind::NoEntry, "No matching entry found in the secret store"});
  if (items->size() > 1) return tl::unexpected(ambiguous(name_, items->size()));

  // A locked item comes back without a secret rather than with an error.
  const ValuePtr value(secret_item_get_secret(items->front().get()));
  if (!value) return tl::unexpected(refused("The secret store returned no secret (the item is locked)"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
  if (!utf8::is_valid(secret)) {
    return tl::unexpected(StoreError{StoreError::Kind::BadEncoding, "The stored secret is not valid UTF-8 text"});
  }
  return secret;
}

tl::expected<void, StoreError> CredentialEntry::set_password(std::string_view secret) const {
  auto service = open_service();
  if (!service) return tl::unexpected(service.error());
  auto items = find_items(service->get(), name_, false);
  if (!items) return tl::unexpected(items.error());
  if (items->size() > 1) return tl::unexpected(ambiguous(name_, items->size()));

  const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
  GErrorHolder error;
  if (items->size() == 1) {
    SecretItem* item = items->front().get();
    if (secret_item_get_locked(item)) return tl::unexpected(refused("The secret store item is locked"));
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, error.out())) {
      return tl::unexpected(error ? store_error(error) : refused("The secret store did not take the secret"));
    }
    return {};
  }

  auto collection = writable_default_collection(service->get());
  if (!collection) return tl::unexpected(collection.error());
  const AttributesPtr layout = attributes(name_, true, true);
  const std::string label = fmt::format("{}@{}:{} (vantorel credential store)", name_, kService, kTarget);
  // Replacing an item of exactly this layout: two first saves at once both found nothing, and two
  // new items would leave the entry ambiguous for every later load and save.
  SecretItem* created = secret_item_create_sync(collection->get(), nullptr, layout.get(), label.c_str(), value.get(),
                                                SECRET_ITEM_CREATE_REPLACE, nullptr, error.out());
  if (created != nullptr) g_object_unref(created);
  if (error) return tl::unexpected(store_error(error));
  if (created == nullptr) return tl::unexpected(refused("The secret store did not create the item"));
  return {};
}

tl::expected<CredentialEntry, StoreError> get_entry(std::string_view name) {
  if (name.empty()) {
    return tl::unexpected(StoreError{StoreError::Kind::PlatformFailure, "An entry name must not be empty"});
  }
  return CredentialEntry(std::string(name));
}

namespace {

std::string_view load_hint(StoreError::Kind kind) {
  switch (kind) {
    case StoreError::Kind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case StoreError::Kind::NoStorageAccess:
      return "No keyring backend available. Ensure gnome-keyring-daemon is running and that vantorel "
             "was built with Secret Service support (libsecret).";
    case StoreError::Kind::Ambiguous:
    case StoreError::Kind::BadEncoding:
    case StoreError::Kind::PlatformFailure:
      break;
  }
  return "Check that your OS keyring service is running.";
}

tl::expected<std::string, StoreError> read_entry(std::string_view name) {
  auto entry = get_entry(name);
  if (!entry) return tl::unexpected(entry.error());
  return entry->get_password();
}

tl::expected<void, StoreError> write_entry(std::string_view name, const std::string& secret) {
  auto entry = get_entry(name);
  if (!entry) return tl::unexpected(entry.error());
  return entry->set_password(secret);
}

}  // namespace

Result<Credentials> load_credentials() {
  auto username = read_entry("username");
  if (!username) {
    return fail(Error::config(fmt::format("Failed to load credentials: {} \u2014 {}", username.error().description,
                                          load_hint(username.error().kind))));
  }
  auto password = read_entry("password");
  if (!password) {
    return fail(Error::config(fmt::format("Failed to load password from keyring: {}", password.error().description)));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

Result<void> save_credentials(const std::string& username, const std::string& password) {
  if (auto stored = write_entry("username", username); !stored) {
    return fail(Error::config(fmt::format("Failed to save username to keyring: {}", stored.error().description)));
  }
  if (auto stored = write_entry("password", password); !stored) {
    return fail(Error::config(fmt::format("Failed to save password to keyring: {}", stored.error().description)));
  }
  return {};
}

}  // namespace vantorel
