// Writing config.toml: the content and order of a saved file, TOML float and string forms, the
// round trip save → load, and what a failed or interrupted save leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <cmath>
#include <limits>

#include "config.h"
#include "config_merge.h"
#include "support/temp_dir.h"
#include "util/atomic_file.h"
#include "util/toml_writer.h"

namespace vantorel {
namespace {

using test::TempDir;

// Bare file names, hidden ones included, sorted because directory iteration has no fixed order.
// Tests compare the list with the one expected file to show that a save left no temporary file
// beside it.
std::vector<std::string> directory_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits with setuid, setgid and sticky, the file type masked off. stat follows links, so
// a link reports its target's mode. If stat fails, the expectation is recorded and the zeroed
// struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(TomlWriter, FloatsReadBackExactlyAndStayFloats) {
  // Each text must still be a float to a TOML reader: 1.0 written as "1" would come back as an
  // integer. Exponents carry a sign and at least two digits (1e-07), unlike the debug notation,
  // and -0.0, inf and nan have their own forms.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {0.05, "0.05"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e300, "1e+300"},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {1e16, "1e+16"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(toml_writer::format_float(value), text);
  }
}

TEST(TomlWriter, StringsAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nfeed\ttab\rcr\bbs\ffeed", R"("line\nfeed\ttab\rcr\bbs\ffeed")"},
      {std::string("nul\0x\x1f\x7f", 7), R"("nul\u0000x\u001F\u007F")"},
      {"€ ünï 日本 😀", "\"€ ünï 日本 😀\""},
      {"'single' # not a comment", "\"'single' # not a comment\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(toml_writer::quote(text), quoted);
  }
}

// Fills the optional broker, account and tui fields, and gives the three hotkeys the combinations
// quantity alone, quantity with offset, and neither.
Config full_record() {
  Config c;
  // The quotes in the address must come out escaped, and the last two values, user name and
  // password, must be missing from the expected text.
  c.broker = {BrokerType::ibkr, "https://x.example/\"q\"", "127.0.0.1:7497", 7, "alice", "hunter2-secret"};
  c.account = {"U1", true};
  c.tui = {250, "/tmp/d.log"};
  c.hotkeys = {{"Shift+!", "limit_buy", 100.0, std::nullopt}, {"Alt+1", "limit_sell", 1.0, 0.05},
               {"Shift+X", "close_position", std::nullopt, std::nullopt}};
  c.theme = "metal";
  return c;
}

TEST(ConfigSave, WritesTheRecordInItsFixedOrder) {
  const auto text = full_record().to_toml();
  ASSERT_TRUE(text) << text.error().message();
  // theme comes first because a bare key after a table header would belong to that table. Unset
  // optionals leave no line, and risk, alerts and market_view, all at their defaults, leave no
  // table.
  EXPECT_EQ(*text, R"(theme = "metal"

[broker]
broker_type = "ibkr"
base_url = "https://x.example/\"q\""
gateway_address = "127.0.0.1:7497"
client_id = 7

[account]
id = "U1"
allow_live = true

[tui]
refresh_ms = 250
debug_log = "/tmp/d.log"

[[hotkeys]]
key = "Shift+!"
action = "limit_buy"
quantity = 100.0

[[hotkeys]]
key = "Alt+1"
action = "limit_sell"
quantity = 1.0
price_offset = 0.05

[[hotkeys]]
key = "Shift+X"
action = "close_position"
)");

  // The minimal record: optional keys left out, empty hotkeys at the top level (after a table
  // header it would belong to that table).
  Config minimal;
  // A default Config already has hotkeys, so they must be cleared to get an empty list.
  minimal.hotkeys.clear();
  EXPECT_EQ(*minimal.to_toml(), R"(hotkeys = []

[broker]
broker_type = "dxtrade"
base_url = ""

[account]
allow_live = false

[tui]
refresh_ms = 100
)");
  // The explicit empty array matters on loading: a file with no hotkeys key gets the defaults, so
  // leaving it out would bring back bindings the user had removed.
  const auto back = Config::parse(*minimal.to_toml());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->hotkeys.empty());
}

TEST(ConfigSave, SecretsAndForeignKeysNeverReachTheFile) {
  TempDir dir;
  const auto path = dir / "config.toml";
  // Mixes known keys with the two credentials, a comment, and the unknown keys proxy and sound,
  // which loading must accept without an error.
  test::write_file(path, R"(# my notes
[broker]
base_url = "https://u.example"
username = "alice"
password = "hunter2-secret"
proxy = "p"
[[hotkeys]]
key = "A"
action = "limit_buy"
quantity = 100
sound = "beep"
)");
  auto loaded = Config::load(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->save(path)) ;
  const std::string saved = test::read_file(path);
  // Both names and values are searched for, so neither an empty password key nor a stray value
  // could slip by.
  for (const char* gone : {"alice", "hunter2-secret", "username", "password", "proxy", "sound", "my notes"}) {
    EXPECT_EQ(saved.find(gone), std::string::npos) << gone << " in\n" << saved;
  }
  // The integer 100 in the source file is held as a double and so comes back as 100.0.
  EXPECT_NE(saved.find("quantity = 100.0\n"), std::string::npos) << saved;
  auto reloaded = Config::load(path);
  ASSERT_TRUE(reloaded);
  // Loading does read the credentials and saving drops them, so they are cleared from the expected
  // record before it is compared.
  Config expected = *loaded;
  expected.broker.username.reset();
  expected.broker.password.reset();
  EXPECT_EQ(*reloaded, expected);
}

TEST(ConfigSave, MissingHotkeysAreWrittenOutAsTheDefaults) {
  TempDir dir;
  const auto path = dir / "config.toml";
  test::write_file(path, "[broker]\nbase_url = \"\"\n");
  auto loaded = Config::load(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->save(path));
  const std::string saved = test::read_file(path);
  std::size_t count = 0;
  // Counts table headers; the search resumes one character past the last hit so it cannot find the
  // same one again.
  for (auto at = saved.find("[[hotkeys]]"); at != std::string::npos; at = saved.find("[[hotkeys]]", at + 1)) ++count;
  EXPECT_EQ(count, 6u);
  EXPECT_NE(saved.find("price_offset = 0.05\n"), std::string::npos);
  // Compares with the built-in list as well as the count, so the written defaults must also load
  // back with the same contents.
  EXPECT_EQ(Config::load(path)->hotkeys, default_hotkeys());
}

TEST(ConfigSave, RecordsThatTomlCannotHold) {
  Config too_large;
  // TOML integers are signed 64-bit while refresh_ms is unsigned, so 9223372036854775808, one
  // above the signed maximum, has no valid form. It must be refused, not wrapped to a negative
  // number.
  too_large.tui.refresh_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  auto text = too_large.to_toml();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message().rfind("Failed to serialize config: ", 0), 0u) << text.error().message();
  EXPECT_NE(text.error().message().find("refresh_ms"), std::string::npos);

  Config largest;
  // The other side of the boundary: the greatest signed value is still written and read back
  // exactly.
  largest.tui.refresh_ms = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(largest.to_toml());
  EXPECT_EQ(Config::parse(*largest.to_toml())->tui.refresh_ms, largest.tui.refresh_ms);

  // Text that is not UTF-8 would make a file that no longer loads.
  Config bad_text;
  // The byte 0xff occurs nowhere in valid UTF-8. Index 2 exists because a default record starts
  // with six hotkeys.
  bad_text.hotkeys[2].action = "limit\xff";
  text = bad_text.to_toml();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "Failed to serialize config: hotkeys[2].action is not valid UTF-8");

  TempDir dir;
  const auto path = dir / "config.toml";
  test::write_file(path, "old");
  // A record that cannot be turned into text must fail before the target is touched, so the
  // previous content has to survive unchanged.
  const auto saved = too_large.save(path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Config);
  EXPECT_EQ(test::read_file(path), "old");
}

// Records from a seeded generator: every field set or not, awkward text and numbers.
class RecordGenerator {
 public:
  // The same seed gives the same records, so a failing one can be produced again.
  explicit RecordGenerator(unsigned seed) : random_(seed) {}

  // User name and password stay unset, because a save drops them and the loaded record would then
  // differ. The risk, alerts and market_view parts keep their defaults here and have tests of
  // their own.
  Config next() {
    Config c;
    c.broker.broker_type = coin() ? BrokerType::ibkr : BrokerType::dxtrade;
    // IBKR keeps any text there; a DXtrade address must be one the client may use.
    c.broker.base_url = c.broker.broker_type == BrokerType::ibkr ? text() : "https://x.example/p";
    if (coin()) c.broker.gateway_address = text();
    // The generator yields 32-bit values, so the cast covers negative ids as well as positive
    // ones.
    if (coin()) c.broker.client_id = static_cast<std::int32_t>(random_());
    if (coin()) c.account.id = text();
    c.account.allow_live = coin();
    // About one record in four takes the greatest value TOML can hold; the others stay below
    // 100000.
    c.tui.refresh_ms = pick(4) == 0 ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                    : random_() % 100000;
    if (coin()) c.tui.debug_log = text();
    if (coin()) c.theme = text();
    // About one record in five keeps the default hotkeys. The others get 0 to 7 new ones, so the
    // empty list, with its special form in the file, comes up too.
    if (pick(5) != 0) {
      c.hotkeys.clear();
      for (std::size_t i = 0, n = pick(8); i < n; ++i) {
        // Braced initialisers are evaluated left to right, so the two texts take their random
        // draws in a fixed order.
        HotkeyBinding binding{text(), text(), std::nullopt, std::nullopt};
        if (coin()) binding.quantity = number();
        if (coin()) binding.price_offset = number();
        c.hotkeys.push_back(std::move(binding));
      }
    }
    return c;
  }

 private:
  bool coin() { return random_() & 1; }
  // Gives 0 to n - 1; n must not be zero. The slight bias of the remainder does not matter for
  // test data.
  std::size_t pick(std::size_t n) { return random_() % n; }

  std::string text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", " ", "\"", "\\", "'", "#", "=", "[", "]", "{", "}", "\n", "\t", "\r", std::string(1, '\0'),
        "\x01", "\x1f", "\x7f", "é", "€", "日本", "😀", "\u2028", "\\u0041", "'''", "\"\"\"", "${HOME}", "%s"};
    std::string out;
    // Joins 0 to 11 pieces, so empty text occurs, and neighbouring pieces can form sequences that
    // no single piece contains.
    for (std::size_t i = 0, n = pick(12); i < n; ++i) out += pieces[pick(pieces.size())];
    return out;
  }

  // Six kinds of double, from tidy to extreme. It never returns NaN, which is unequal even to
  // itself and would fail the comparison of whole records.
  double number() {
    switch (pick(6)) {
      case 0: return static_cast<double>(static_cast<std::int64_t>(random_() % 2000000) - 1000000);
      // Scales a 32-bit value by a power of two from -1000 to 999. At the top end the result can
      // overflow to infinity, which the file can hold too.
      case 1: return std::ldexp(static_cast<double>(random_()), static_cast<int>(pick(2000)) - 1000);
      case 2: return -std::ldexp(static_cast<double>(random_()), static_cast<int>(pick(100)) - 80);
      // Two-decimal values from 0.0 to 99.99, most of which have no exact binary form.
      case 3: return static_cast<double>(pick(10000)) / 100.0;
      case 4: {
        const double special[] = {0.0, -0.0, 5e-324, std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::min(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 0.05, 1e16, 123456789012345678.0};
        return special[pick(std::size(special))];
      }
      default: {
        std::uint64_t bits = (static_cast<std::uint64_t>(random_()) << 32) | random_();
        double value;
        // Copies the 64 random bits into a double, which reaches values arithmetic would rarely
        // give, such as subnormals; memcpy does it without breaking the aliasing rules. A pattern
        // that happens to be NaN is swapped for 1.5.
        std::memcpy(&value, &bits, sizeof value);
        return std::isnan(value) ? 1.5 : value;
      }
    }
  }

  std::mt19937 random_;
};

// Floats compared by bit pattern, so that -0.0 and 0.0 count as different.
bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  // Two unset values count as equal, and a set one never equals an unset one. After this check,
  // testing a alone is enough before both are dereferenced.
  if (a.has_value() != b.has_value()) return false;
  return !a || std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

TEST(ConfigSave, EverySavedRecordLoadsBackEqual) {
  RecordGenerator generator(20261215);
  for (int i = 0; i < 2000; ++i) {
    const Config record = generator.next();
    const auto text = record.to_toml();
    ASSERT_TRUE(text) << text.error().message();
    const auto back = Config::parse(*text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << *text;
    // Has to pass before the loop below, which indexes the loaded hotkeys by the size of the
    // original list. Equality treats -0.0 and 0.0 as the same, hence the extra check by bits.
    ASSERT_EQ(*back, record) << *text;
    for (std::size_t h = 0; h < record.hotkeys.size(); ++h) {
      ASSERT_TRUE(same_bits(back->hotkeys[h].quantity, record.hotkeys[h].quantity)) << *text;
      ASSERT_TRUE(same_bits(back->hotkeys[h].price_offset, record.hotkeys[h].price_offset)) << *text;
    }
  }

  // And through real files, replacing one file again and again.
  TempDir dir;
  const auto path = dir / "config.toml";
  // Later records are often shorter than the one they replace, so leftovers of the old content
  // would show up as a parse error or a difference.
  for (int i = 0; i < 50; ++i) {
    const Config record = generator.next();
    ASSERT_TRUE(record.save(path));
    const auto back = Config::load(path);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, record);
  }
  // After fifty saves the directory holds the one file: no temporaries, and no .bak copy from
  // save() itself.
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"config.toml"});
}

TEST(ConfigSave, RiskLimitsRoundTripAndStayOutWhenUnset) {
  Config record;
  record.risk.max_order_shares = 1000;
  record.risk.price_band_percent = 2.5;
  const auto text = record.to_toml();
  ASSERT_TRUE(text);
  // After [tui], before the hotkeys; only the limits that are set.
  EXPECT_NE(text->find("refresh_ms = 100\n\n[risk]\nmax_order_shares = 1000.0\n"
                       "price_band_percent = 2.5\n\n[[hotkeys]]"),
            std::string::npos)
      << *text;
  TempDir dir;
  const auto path = dir / "config.toml";
  ASSERT_TRUE(record.save(path));
  const auto back = Config::load(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->risk, record.risk);

  // Saves over the file with all four limits set, next to the earlier case with two, so both
  // partial and full tables are read back.
  record.risk.max_order_value = 25000;
  record.risk.max_day_loss = 750.5;
  ASSERT_TRUE(record.save(path));
  EXPECT_EQ(Config::load(path)->risk, record.risk);

  // No limit set: no [risk] table at all, the file as it was before limits existed.
  EXPECT_EQ(Config{}.to_toml()->find("[risk]"), std::string::npos);
  const auto integers = Config::parse("[broker]\nbase_url = \"\"\n[risk]\nmax_order_shares = 500\n");
  ASSERT_TRUE(integers);
  EXPECT_EQ(integers->risk.max_order_shares, 500.0);
  // A limit missing from a [risk] table that is present stays unset; it does not become 0.
  EXPECT_FALSE(integers->risk.max_order_value);
}

TEST(ConfigSave, GuardsDefaultWhenAbsentAndRoundTripWhenChanged) {
  // The [risk] table is there but names neither guard, so the defaults of 5 and 2 seconds must be
  // filled in key by key, not just when the whole table is missing.
  const auto absent = Config::parse("[broker]\nbase_url = \"\"\n[risk]\nmax_order_shares = 5\n");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->risk.max_quote_age_seconds, 5.0);
  EXPECT_EQ(absent->risk.duplicate_window_seconds, 2.0);

  // Each guard alone, switched off or changed, brings the table back and survives the file.
  TempDir dir;
  const auto path = dir / "config.toml";
  // With defaults of 5 and 2, the first pair changes the age alone, the second the window alone,
  // and the third both. 0 is a value of its own and must not be read back as the default.
  for (const auto& [age, window] : std::vector<std::pair<double, double>>{{0, 2}, {5, 0}, {1.5, 0.25}}) {
    Config record;
    record.risk.max_quote_age_seconds = age;
    record.risk.duplicate_window_seconds = window;
    ASSERT_TRUE(record.save(path));
    const auto back = Config::load(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->risk, record.risk) << age << " " << window;
  }
  // Integers are read as seconds too.
  const auto integers =
      Config::parse("[broker]\nbase_url = \"\"\n[risk]\nmax_quote_age_seconds = 0\n");
  ASSERT_TRUE(integers);
  EXPECT_EQ(integers->risk.max_quote_age_seconds, 0.0);
  // any() stays false with one guard at 0 and the other at its default: neither of these counts as
  // a limit being set.
  EXPECT_FALSE(integers->risk.any());
}

TEST(ConfigSave, AlertsDefaultWhenAbsentAndRoundTripWhenChanged) {
  // No [alerts]: every alert on at the default volume, and none written back.
  EXPECT_EQ(Config::parse("[broker]\nbase_url = \"\"\n")->alerts, AlertsConfig{});
  EXPECT_EQ(Config{}.to_toml()->find("[alerts]"), std::string::npos);

  TempDir dir;
  const auto path = dir / "config.toml";
  // Each record starts from the defaults and changes one or two settings, so between them the four
  // on/off event alerts, notify and two volumes are seen to reach the file.
  std::vector<AlertsConfig> records(4);
  records[0].fill = false;
  records[1].partial_fill = false;
  // Volume 0 must come back as 0 and not be taken for a missing key.
  records[1].volume = 0;
  records[2].rejection = false;
  records[2].stream_lost = false;
  records[3].notify = false;
  records[3].volume = 1;
  for (const auto& alerts : records) {
    Config record;
    record.alerts = alerts;
    ASSERT_TRUE(record.save(path));
    const auto back = Config::load(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->alerts, alerts) << *record.to_toml();
  }
}

TEST(ConfigSave, MarketViewDefaultsWhenAbsentAndRoundTripsWhenChanged) {
  const auto absent = Config::parse("[broker]\nbase_url = \"\"\n");
  EXPECT_EQ(absent->market_view.min_print_size, 0);
  EXPECT_EQ(absent->market_view.large_print_size, 10000);
  EXPECT_EQ(Config{}.to_toml()->find("[market_view]"), std::string::npos);

  TempDir dir;
  const auto path = dir / "config.toml";
  // The pairs change the first key alone, the second alone (to 0 and to 2500), and both, against
  // defaults of 0 and 10000.
  for (const auto& [min, large] : {std::pair{100.0, 10000.0}, {0.0, 0.0}, {0.0, 2500.0}, {50.0, 5000.0}}) {
    Config record;
    record.market_view = {min, large};
    ASSERT_TRUE(record.save(path));
    const auto back = Config::load(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->market_view, record.market_view) << *record.to_toml();
  }
  // Only a changed key is written, so a later default reaches a file that never set it.
  Config record;
  record.market_view.min_print_size = 100;
  EXPECT_NE(record.to_toml()->find("[market_view]\nmin_print_size = 100.0\n"), std::string::npos);
  // large_print_size still equals its default, so its name must not occur anywhere in the text.
  EXPECT_EQ(record.to_toml()->find("large_print_size"), std::string::npos);
}

// Every key the settings dialog can change is taken from the change, not from what the file
// held; those it did not change keep the file's value.
TEST(ConfigSave, ChangesGoOverTheFileKeyByKey) {
  Config before;
  Config on_disk;
  // The file differs from what this process last knew, in keys that the change below does not
  // touch.
  on_disk.market_view.large_print_size = 500;  // another instance's save
  on_disk.risk.max_day_loss = 900;
  Config after = before;
  after.risk.allow_delayed_quotes = true;
  after.market_view.min_print_size = 200;
  // Takes the state before the edit, the state after it, and the file. A key counts as changed
  // when the first two differ: large_print_size is 10000 in both, so the file's 500 stands, while
  // min_print_size goes from 0 to 200 and wins.
  const Config merged = with_changes(before, after, on_disk);
  EXPECT_TRUE(merged.risk.allow_delayed_quotes);
  EXPECT_EQ(merged.market_view.min_print_size, 200);
  EXPECT_EQ(merged.market_view.large_print_size, 500);
  EXPECT_EQ(merged.risk.max_day_loss, 900);

  // Switched off again over a file that has it on.
  EXPECT_FALSE(with_changes(after, before, merged).risk.allow_delayed_quotes);
}

TEST(ConfigSave, DelayedQuotesAreRefusedUnlessTheFileAllowsThem) {
  EXPECT_FALSE(Config{}.risk.allow_delayed_quotes);
  TempDir dir;
  const auto path = dir / "config.toml";
  Config record;
  record.risk.allow_delayed_quotes = true;
  ASSERT_TRUE(record.save(path));
  const auto back = Config::load(path);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->risk.allow_delayed_quotes);
  // Off is the default and leaves no [risk] table behind.
  record.risk.allow_delayed_quotes = false;
  EXPECT_EQ(record.to_toml()->find("[risk]"), std::string::npos);
  // A value of the wrong type makes the whole file fail to load, rather than quietly falling back
  // to the default.
  const auto wrong = Config::parse("[broker]\nbase_url = \"\"\n[risk]\nallow_delayed_quotes = \"yes\"\n");
  EXPECT_FALSE(wrong);
}

TEST(ConfigSave, NotANumberSurvivesAsNotANumber) {
  Config record;
  record.hotkeys[0].quantity = std::numeric_limits<double>::quiet_NaN();
  const auto back = Config::parse(*record.to_toml());
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->hotkeys[0].quantity);
  // isnan instead of an equality check, because NaN compares unequal to itself; this is also why
  // the record generator leaves it out.
  EXPECT_TRUE(std::isnan(*back->hotkeys[0].quantity));
}

TEST(ConfigSave, DefaultPathAndMissingDirectories) {
  TempDir dir;
  // Points HOME at the temporary directory first, so that saving without a path cannot touch the
  // real configuration of whoever runs the tests.
  test::ScopedEnv home("HOME", dir.path().string());
  Config record;
  record.theme = "terminal";
  ASSERT_TRUE(record.save());  // no path: the default one, directories created
  const auto path = dir / ".config/vantorel/config.toml";
  EXPECT_EQ(*Config::load(path), record);
  record.theme = "cyberpunk";
  // An empty path means the default one as well, so this replaces the file saved just above.
  ASSERT_TRUE(record.save(std::filesystem::path()));
  EXPECT_EQ(Config::load(path)->theme, "cyberpunk");

  const auto nested = dir / "a/b/c/config.toml";
  ASSERT_TRUE(record.save(nested));
  EXPECT_EQ(*Config::load(nested), record);

  // Without HOME there is no default path and the save must report that. This guard is destroyed
  // before the outer one, so the environment is unwound in reverse order.
  test::ScopedEnv no_home("HOME", std::nullopt);
  const auto saved = record.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Cannot determine home directory");
}

TEST(ConfigSave, FailuresNameThePathAndLeaveTheOldFile) {
  TempDir dir;
  const Config record;

  // A directory that cannot be made: a file stands where it should be.
  test::write_file(dir / "blocker", "x");
  auto saved = record.save(dir / "blocker/sub/config.toml");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Error::Kind::Config);
  // The message names the directory that could not be made, not the file. Only the start is
  // compared, since the system's own reason follows.
  EXPECT_EQ(saved.error().message().rfind("Failed to create config directory " + (dir / "blocker/sub").string() + ": ", 0),
            0u)
      << saved.error().message();

  // A directory where the file should be.
  std::filesystem::create_directories(dir / "taken/config.toml");
  // The parent exists here, so creating directories succeeds and the failure comes from putting
  // the file in place; hence the other message, with the file's path.
  saved = record.save(dir / "taken/config.toml");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Failed to write " + (dir / "taken/config.toml").string() + ": Is a directory");
}

// Runs `body` in a child process and returns its exit status (or 128 + signal).
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit ends the child without running destructors or exit handlers, so it cannot delete the
  // parent's temporary directory. Expectations that fail inside the body would be lost with the
  // child, so the body has to report through its return value.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit code 42 is returned as 42, and death by signal 9 as 137, so the two kinds of ending stay
  // apart for exit codes below 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ConfigSave, DiskFullLeavesTheOldFileIntact) {
  TempDir dir;
  const auto path = dir / "config.toml";
  const std::string old = "[broker]\nbase_url = \"old\"\n";
  test::write_file(path, old);
  Config record;
  // Makes the new file well over the 1024 bytes allowed below, while the old one is far under it.
  record.broker.base_url = std::string(4096, 'x');

  // The file size limit makes write() fail part-way with EFBIG, as a full disk would.
  const int status = in_child([&] {
    // By default SIGXFSZ would kill the process at the limit; when it is ignored, write() returns
    // the error that save has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // Set in the child alone, because a lowered hard limit could not be raised again for the
    // remaining tests without privilege.
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto saved = record.save(path);
    if (saved) return 1;
    // The codes tell the outcomes apart in the parent: 0 for the expected error, 1 for a save that
    // wrongly succeeded, 2 for a different message.
    return saved.error().message() == "Failed to write " + path.string() + ": File too large" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::read_file(path), old);
  EXPECT_EQ(directory_entries(dir.path()), std::vector<std::string>{"config.toml"}) << "temporary file left behind";
}

TEST(ConfigSave, InterruptedSaveLeavesTheOldFileIntact) {
  TempDir dir;
  const auto path = dir / "config.toml";
  const std::string old = "[broker]\nbase_url = \"https://old.example\"\n";
  test::write_file(path, old);
  Config record;
  record.broker.base_url = "https://new.example";
  // Made before the fork, so that the child does nothing but replace the file.
  const std::string text = *record.to_toml();

  // The process dies with the new content complete on disk but not yet in place.
  const int status = in_child([&] {
    (void)replace_file(path, text, [] { ::_exit(42); });
    // Reached only if the callback never ran; the 0 then fails the check for 42, so the test
    // cannot pass without the interruption.
    return 0;
  });
  ASSERT_EQ(status, 42);
  EXPECT_EQ(test::read_file(path), old);
  ASSERT_TRUE(Config::load(path));
  EXPECT_EQ(Config::load(path)->broker.base_url, "https://old.example");

  // The next save goes through.
  ASSERT_TRUE(record.save(path));
  // This save has to work with whatever the dead process left behind in the directory.
  EXPECT_EQ(Config::load(path)->broker.base_url, "https://new.example");
}

TEST(ConfigSave, KeepsPermissionBitsAndFollowsLinks) {
  TempDir dir;
  const auto path = dir / "config.toml";
  test::write_file(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The old content is not valid TOML, and save must replace it all the same, keeping only its
  // mode.
  ASSERT_TRUE(Config{}.save(path));
  EXPECT_EQ(mode_of(path), 0640u);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(Config{}.save(path));
  EXPECT_EQ(mode_of(path), 0600u);

  // A new file gets the usual mode: 0666 less the umask.
  const mode_t mask = ::umask(022);
  const auto fresh = dir / "fresh.toml";
  ASSERT_TRUE(Config{}.save(fresh));
  EXPECT_EQ(mode_of(fresh), 0644u);
  ::umask(mask);

  // A configuration kept elsewhere and linked in stays linked.
  std::filesystem::create_directory(dir / "dotfiles");
  test::write_file(dir / "dotfiles/config.toml", "old");
  std::filesystem::create_directory(dir / "home");
  std::filesystem::create_symlink(dir / "dotfiles/config.toml", dir / "home/config.toml");
  Config record;
  record.theme = "blood";
  ASSERT_TRUE(record.save(dir / "home/config.toml"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "home/config.toml"));
  // Read at the target's own path: the new content must have gone through the link, not replaced
  // it with a regular file.
  EXPECT_EQ(Config::load(dir / "dotfiles/config.toml")->theme, "blood");

  // A link whose target is not there yet (relative, as dotfile managers make them) creates the
  // target; a cycle of links fails as a write through it would, and replaces neither link.
  std::filesystem::create_symlink("../dotfiles/later.toml", dir / "home/later.toml");
  ASSERT_TRUE(record.save(dir / "home/later.toml"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "home/later.toml"));
  EXPECT_EQ(Config::load(dir / "dotfiles/later.toml")->theme, "blood");
  // Creating a link does not look at its target, so the two can be made to point at each other.
  std::filesystem::create_symlink("loop-b", dir / "home/loop-a");
  std::filesystem::create_symlink("loop-a", dir / "home/loop-b");
  const auto looped = record.save(dir / "home/loop-a");
  ASSERT_FALSE(looped);
  // The message shows the path as the caller gave it, not a link reached while resolving it.
  EXPECT_EQ(looped.error().message(),
            "Failed to write " + (dir / "home/loop-a").string() + ": Too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "home/loop-a"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "home/loop-b"));
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// Saves that merge with the file, killed with SIGKILL at random moments: the file and its copy
// always load whole, as one of the two records being saved.
TEST(ConfigSave, KilledWhileSavingLeavesAWholeFileAndCopy) {
  TempDir dir;
  const auto path = dir / "config.toml";
  Config first;
  first.broker.base_url = "https://first.example";
  first.theme = "blood";
  first.tui.refresh_ms = 250;
  // The records differ in address, theme and hotkeys, so a file mixing parts of both would equal
  // neither.
  Config second = first;
  second.broker.base_url = "https://second.example";
  second.theme = "metal";
  second.hotkeys.push_back({"Alt+9", "market_buy", 5.0, std::nullopt});
  // Gives the first child an existing file to merge with, already equal to one of the two records.
  ASSERT_TRUE(first.save(path));

  // Seeded differently on each run, so the kill lands at other moments from run to run.
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The child sends one byte per finished save, which lets the parent count them.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // Has no normal end: the child leaves through _exit(2) or the kill, and so never runs on
      // into the parent's code. A later round may start with the file at either record; applying
      // the same change again still gives one of the two.
      for (bool to_second = true;; to_second = !to_second) {
        const auto saved = to_second ? save_config_changes(first, second, path)
                                     : save_config_changes(second, first, path);
        if (!saved || ::write(fds[1], "s", 1) != 1) ::_exit(2);
      }
    }
    ::close(fds[1]);
    // A few whole saves first, then a kill at a random point of the ones that follow.
    char mark = 0;
    // Waits for three finished saves, so the file has been replaced before the kill. The parent
    // has closed its writing end, so a child that dies early makes read return 0 and fail here
    // instead of blocking for good.
    for (int saves = 0; saves < 3; ++saves) ASSERT_EQ(::read(fds[0], &mark, 1), 1);
    ::usleep(std::uniform_int_distribution<int>(0, 20'000)(random));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    // An exit with a status means a save or a pipe write failed before the kill, which would make
    // the checks below meaningless.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself: " << status;

    // The .bak copy is held to the same rule as the file: present, loadable and complete after a
    // kill at any point.
    for (const auto& file : {path, dir / "config.toml.bak"}) {
      const auto loaded = Config::load(file);
      ASSERT_TRUE(loaded) << loaded.error().display();
      EXPECT_TRUE(*loaded == first || *loaded == second) << file;
    }
  }
}

}  // namespace
}  // namespace vantorel
