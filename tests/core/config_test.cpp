// Loading config.toml: the mapping of TOML onto the records, the defaults, and the failure texts.
#include "config.h"

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vantorel {
namespace {

using test::TempDir;

// Takes the broker by value and moves it in. The rest of the Config keeps its defaults, so a case
// built from this still expects the default hotkeys unless it replaces them.
Config with_broker(BrokerConfig broker) {
  Config config;
  config.broker = std::move(broker);
  return config;
}

// ---- Files that load -----------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  // Held as a bare pointer without a copy; the cases below pass string literals, which live for
  // the whole program.
  const char* toml;
  // Compared as a whole record, so a field that a case leaves alone is thereby expected to have
  // its default.
  Config expected;
};

// Most expectations start from a default Config and change only what the TOML sets, which keeps
// each case tied to the defaults without spelling them out.
std::vector<LoadCase> load_cases() {
  std::vector<LoadCase> cases;

  // Only the required key: every default.
  cases.push_back({"minimal", "[broker]\nbase_url = \"\"\n", Config{}});
  // The first three bytes are the UTF-8 byte order mark. The hex escape ends at the bracket
  // because that is not a hex digit; a letter from a to f there would be swallowed into the
  // escape.
  cases.push_back({"byte order mark and CRLF line ends", "\xEF\xBB\xBF[broker]\r\nbase_url = \"\"\r\n", Config{}});

  {
    // One expected record serves the next two cases, which shows that standard tables and inline
    // tables load to the same result.
    Config full;
    // Filled by position: type, base_url, gateway_address, client_id, username, password.
    // Reordering the fields of BrokerConfig would silently shift the two neighbouring text values
    // at the end.
    full.broker = {BrokerType::ibkr, "https://x.example", "10.0.0.5:7497", -42, "alice", "s3cret"};
    full.account = {"U123", true};
    full.tui = {250, "/tmp/vantorel.log"};
    // The file writes the first quantity as the integer 100 and it is expected as 100.0, so
    // integers are accepted where a number is wanted. The first binding has no price_offset and
    // expects nullopt, not 0. Bindings from the file replace the default table; they are not added
    // to it.
    full.hotkeys = {{"Ctrl+B", "market_buy", 100.0, std::nullopt}, {"Alt+S", "limit_sell", 2.5, -0.01}};
    full.theme = "blood";
    cases.push_back({"every key, standard tables",
                     R"(theme = "blood"
[broker]
broker_type = "ibkr"
base_url = "https://x.example"
gateway_address = "10.0.0.5:7497"
client_id = -42
username = "alice"
password = "s3cret"
[account]
id = "U123"
allow_live = true
[tui]
refresh_ms = 250
debug_log = "/tmp/vantorel.log"
[[hotkeys]]
key = "Ctrl+B"
action = "market_buy"
quantity = 100
[[hotkeys]]
key = "Alt+S"
action = "limit_sell"
quantity = 2.5
price_offset = -0.01
)",
                     full});
    // The array breaks between its two elements because TOML lets arrays span lines, while each
    // inline table stays on one line.
    cases.push_back({"every key, inline tables and an inline array",
                     R"(theme = "blood"
broker = { broker_type = "ibkr", base_url = "https://x.example", gateway_address = "10.0.0.5:7497", client_id = -42, username = "alice", password = "s3cret" }
account = { id = "U123", allow_live = true }
tui = { refresh_ms = 250, debug_log = "/tmp/vantorel.log" }
hotkeys = [ { key = "Ctrl+B", action = "market_buy", quantity = 100 },
            { key = "Alt+S", action = "limit_sell", quantity = 2.5, price_offset = -0.01 } ]
)",
                     full});
  }

  // The stray keys cover the top level, a table, a nested inline table, an array element and a
  // whole unknown section. The color key has to come before the first header, or it would belong
  // to that table.
  cases.push_back({"keys outside the schema are ignored at every level",
                   R"(color = "red"
[broker]
base_url = "https://u.example"
proxy = { host = "h" }
[account]
nickname = 3
[tui]
font = "mono"
[[hotkeys]]
key = "A"
action = "limit_buy"
sound = true
[extra.section]
x = 1
)",
                   [] {
                     // The four empty braces are gateway_address, client_id, username and
                     // password, all expected to be absent.
                     Config c = with_broker({BrokerType::dxtrade, "https://u.example", {}, {}, {}, {}});
                     c.hotkeys = {{"A", "limit_buy", std::nullopt, std::nullopt}};
                     return c;
                   }()});

  cases.push_back({"an empty hotkeys array means no hotkeys", "hotkeys = []\n[broker]\nbase_url = \"\"\n",
                   [] {
                     Config c;
                     // Contrast with the minimal case: leaving the key out keeps the default
                     // bindings, while writing an empty array removes them.
                     c.hotkeys.clear();
                     return c;
                   }()});

  // The client_id is the lowest 32-bit signed value. The refresh_ms is 2^63 - 1, the largest
  // integer TOML has to support, so it must survive without being cut to 32 bits.
  cases.push_back({"client_id and refresh_ms at the ends of their ranges",
                   "[broker]\nbase_url = \"\"\nclient_id = -2147483648\n[tui]\nrefresh_ms = 9223372036854775807\n",
                   [] {
                     Config c;
                     c.broker.client_id = std::numeric_limits<std::int32_t>::min();
                     c.tui.refresh_ms = 9223372036854775807ULL;
                     return c;
                   }()});
  cases.push_back({"client_id at the top of its range, refresh_ms zero",
                   "[broker]\nbase_url = \"\"\nclient_id = 2147483647\n[tui]\nrefresh_ms = 0\n", [] {
                     Config c;
                     c.broker.client_id = std::numeric_limits<std::int32_t>::max();
                     // An explicit 0 is kept as it is and does not fall back to the default of
                     // 100.
                     c.tui.refresh_ms = 0;
                     return c;
                   }()});

  cases.push_back({"non-ASCII and escaped text", R"([broker]
base_url = "https://bröker.example/\u00e9?q=\"x\"\\"
[account]
id = 'literal \n stays'
)",
                   [] {
                     Config c;
                     c.broker.base_url = "https://bröker.example/é?q=\"x\"\\";
                     c.account.id = "literal \\n stays";
                     return c;
                   }()});
  return cases;
}

// A file that fails to load ends the test at once, since there is no record to compare, whereas a
// wrong record is reported and the loop goes on. The trace names the case in either message.
TEST(ConfigLoad, MapsFilesOntoRecords) {
  for (const LoadCase& c : load_cases()) {
    SCOPED_TRACE(c.name);
    const auto loaded = Config::parse(c.toml);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_EQ(*loaded, c.expected);
  }
}

// Pins the literal defaults. The load cases compare against a default Config and would go on
// passing if a default changed; this test would not.
TEST(ConfigLoad, DefaultRecordAndHotkeyTable) {
  const std::vector<HotkeyBinding> expected = {
      {"Shift+!", "limit_buy", 1.0, std::nullopt}, {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},          {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt}, {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  // Vector equality checks order as well as content, so moving a binding within the table fails
  // here.
  EXPECT_EQ(default_hotkeys(), expected);

  const Config config;
  EXPECT_EQ(config.broker.broker_type, BrokerType::dxtrade);
  EXPECT_EQ(config.broker.base_url, "");
  // Tests whether each optional holds a value, so even a client_id of 0 or an empty username would
  // count as set and fail.
  EXPECT_FALSE(config.broker.gateway_address || config.broker.client_id || config.broker.username ||
               config.broker.password);
  EXPECT_EQ(config.account, AccountConfig{});
  // The comparison above holds whatever the defaults are; this line fixes that live trading is off
  // unless the file asks for it.
  EXPECT_FALSE(config.account.allow_live);
  EXPECT_EQ(config.tui.refresh_ms, 100u);
  EXPECT_FALSE(config.tui.debug_log);
  EXPECT_EQ(config.hotkeys, expected);
  EXPECT_FALSE(config.theme);
  // These names are the same spellings that broker_type accepts in the file.
  EXPECT_EQ(to_string(BrokerType::dxtrade), "dxtrade");
  EXPECT_EQ(to_string(BrokerType::ibkr), "ibkr");
}

// ---- Files that do not load ---------------------------------------------------------------------

struct FailCase {
  const char* name;
  // Not owned. Where the text is built at run time, the string behind it must outlive the case.
  const char* toml;
  // Every fragment must appear in the reason.
  std::vector<std::string> fragments;
};

// Runs each text through Config::parse and looks for fragments of the reason, so wording around
// them may change freely. Positions count from 1 and array indexes from 0: the second [[hotkeys]]
// entry is reported as hotkeys[1].
TEST(ConfigLoad, RejectsBadFilesNamingTheProblem) {
  // The numeric cases sit just past a limit or well beyond it: -2147483649 is one below the 32-bit
  // minimum, and 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit integer, so only
  // its position is expected and not a key name.
  const std::vector<FailCase> cases = {
      {"no broker table", "theme = \"x\"\n", {"missing key `broker`"}},
      {"broker without base_url", "[broker]\nbroker_type = \"dxtrade\"\n", {"missing key `base_url` in `broker`"}},
      {"ibkr without base_url", "[broker]\nbroker_type = \"ibkr\"\n", {"`base_url`"}},
      {"hotkey without key", "[broker]\nbase_url = \"\"\n[[hotkeys]]\naction = \"limit_buy\"\n",
       {"missing key `key` in `hotkeys[0]`"}},
      {"second hotkey without action",
       "[broker]\nbase_url = \"\"\n[[hotkeys]]\nkey = \"A\"\naction = \"x\"\n[[hotkeys]]\nkey = \"B\"\n",
       {"missing key `action` in `hotkeys[1]`"}},
      {"upper-case broker type", "[broker]\nbase_url = \"\"\nbroker_type = \"IBKR\"\n",
       {"\"dxtrade\" or \"ibkr\"", "\"IBKR\"", "line 3"}},
      {"unknown broker type", "[broker]\nbase_url = \"\"\nbroker_type = \"tws\"\n", {"\"dxtrade\" or \"ibkr\""}},
      {"broker type not a string", "[broker]\nbase_url = \"\"\nbroker_type = 1\n",
       {"`broker.broker_type` must be a string, found integer"}},
      {"client_id above 32 bits", "[broker]\nbase_url = \"\"\nclient_id = 3000000000\n",
       {"`broker.client_id` is out of range", "3000000000"}},
      {"client_id below 32 bits", "[broker]\nbase_url = \"\"\nclient_id = -2147483649\n", {"`broker.client_id`"}},
      {"client_id as a float", "[broker]\nbase_url = \"\"\nclient_id = 1.0\n", {"`broker.client_id` must be an integer"}},
      {"negative refresh_ms", "[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = -1\n", {"`tui.refresh_ms` is out of range"}},
      {"refresh_ms beyond any TOML integer", "[broker]\nbase_url = \"\"\n[tui]\nrefresh_ms = 18446744073709551615\n",
       {"line 4"}},
      {"duplicate key", "[broker]\nbase_url = \"a\"\nbase_url = \"b\"\n", {"base_url", "line 3"}},
      {"duplicate table", "[broker]\nbase_url = \"a\"\n[broker]\nbase_url = \"b\"\n", {"broker"}},
      {"not TOML", "[broker\nbase_url = \"\"\n", {"line 1"}},
      {"broker not a table", "broker = \"dxtrade\"\n", {"`broker` must be a table, found string"}},
      {"allow_live not a boolean", "[broker]\nbase_url = \"\"\n[account]\nallow_live = \"yes\"\n",
       {"`account.allow_live` must be a boolean"}},
      {"quantity as text", "[broker]\nbase_url = \"\"\n[[hotkeys]]\nkey = \"A\"\naction = \"b\"\nquantity = \"1\"\n",
       {"`hotkeys[0].quantity` must be a number, found string"}},
      {"hotkeys not an array", "hotkeys = 5\n[broker]\nbase_url = \"\"\n", {"`hotkeys` must be an array of tables"}},
      {"hotkeys holding numbers", "hotkeys = [1]\n[broker]\nbase_url = \"\"\n", {"`hotkeys[0]` must be a table"}},
      {"theme not a string", "theme = 4\n[broker]\nbase_url = \"\"\n", {"`theme` must be a string"}},
      {"base_url not a string", "[broker]\nbase_url = 4\n", {"`broker.base_url` must be a string"}},
      {"base_url without a scheme", "[broker]\nbase_url = \"127.0.0.1:8443\"\n",
       {"`broker.base_url`", "names no scheme", "line 2"}},
      {"base_url plain http to another host", "[broker]\nbase_url = \"http://trade.example.com\"\n",
       {"`broker.base_url`", "not this machine"}},
      {"risk limit of 0", "[broker]\nbase_url = \"\"\n[risk]\nmax_order_shares = 0\n",
       {"`risk.max_order_shares` must be a number greater than 0, found 0.0", "line 4"}},
      {"negative risk limit", "[broker]\nbase_url = \"\"\n[risk]\nmax_day_loss = -500\n",
       {"`risk.max_day_loss` must be a number greater than 0, found -500.0"}},
      {"risk limit not a number", "[broker]\nbase_url = \"\"\n[risk]\nmax_order_value = \"1e6\"\n",
       {"`risk.max_order_value` must be a number, found string"}},
      {"risk limit nan", "[broker]\nbase_url = \"\"\n[risk]\nprice_band_percent = nan\n",
       {"`risk.price_band_percent` must be a number greater than 0, found nan"}},
      {"negative quote age", "[broker]\nbase_url = \"\"\n[risk]\nmax_quote_age_seconds = -1\n",
       {"`risk.max_quote_age_seconds` must be a number of 0 or more, found -1.0", "line 4"}},
      {"duplicate window not a number",
       "[broker]\nbase_url = \"\"\n[risk]\nduplicate_window_seconds = \"2\"\n",
       {"`risk.duplicate_window_seconds` must be a number, found string"}},
      {"duplicate window infinite", "[broker]\nbase_url = \"\"\n[risk]\nduplicate_window_seconds = inf\n",
       {"`risk.duplicate_window_seconds` must be a number of 0 or more, found inf"}},
      {"risk not a table", "risk = 5\n[broker]\nbase_url = \"\"\n", {"`risk` must be a table"}},
      {"alert volume above 1", "[broker]\nbase_url = \"\"\n[alerts]\nvolume = 1.5\n",
       {"`alerts.volume` must be a number from 0 to 1, found 1.5", "line 4"}},
      {"alert volume negative", "[broker]\nbase_url = \"\"\n[alerts]\nvolume = -0.1\n",
       {"`alerts.volume` must be a number from 0 to 1, found -0.1"}},
      {"alert switch not a boolean", "[broker]\nbase_url = \"\"\n[alerts]\nfill = 1\n",
       {"`alerts.fill` must be a boolean, found integer"}},
      {"negative minimum print size", "[broker]\nbase_url = \"\"\n[market_view]\nmin_print_size = -100\n",
       {"`market_view.min_print_size` must be 0 or more shares, found -100.0", "line 4"}},
      {"block size nan", "[broker]\nbase_url = \"\"\n[market_view]\nlarge_print_size = nan\n",
       {"`market_view.large_print_size` must be 0 or more shares, found nan"}},
      {"block size not a number", "[broker]\nbase_url = \"\"\n[market_view]\nlarge_print_size = \"10k\"\n",
       {"`market_view.large_print_size` must be a number, found string"}},
  };
  // Hostile nesting is a parse failure, not a stack overflow.
  const std::string deep_array = "x = " + std::string(100000, '[') + "\n[broker]\nbase_url = \"\"\n";
  const std::string deep_table = [] {
    std::string text = "x = ";
    for (int i = 0; i < 100000; ++i) text += "{ a = ";
    return text + "\n";
  }();
  // The c_str pointers stay valid because both strings are const and live until the end of the
  // test; copying a FailCase copies only the pointer.
  const std::vector<FailCase> hostile = {{"deeply nested arrays", deep_array.c_str(), {"line 1"}},
                                         {"deeply nested inline tables", deep_table.c_str(), {"line 1"}}};
  std::vector<FailCase> all = cases;
  all.insert(all.end(), hostile.begin(), hostile.end());
  for (const FailCase& c : all) {
    SCOPED_TRACE(c.name);
    const auto loaded = Config::parse(c.toml);
    // Must stop here if the text loaded, because error() below may only be read when there is no
    // value.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), Error::Kind::Config);
    // A missing fragment does not stop the loop, so one run reports each of them next to the full
    // reason.
    for (const std::string& fragment : c.fragments) {
      EXPECT_NE(loaded.error().message().find(fragment), std::string::npos)
          << "reason: " << loaded.error().message() << "\nmissing: " << fragment;
    }
  }
}

// ---- The file on disk ---------------------------------------------------------------------------

TEST(ConfigLoad, FileFailuresNameThePath) {
  TempDir dir;
  // Absent at first; the later steps write different contents to this same path.
  const auto missing = dir / "config.toml";
  const std::string p = missing.string();
  // Not const, because the later loads assign their results to it.
  auto result = Config::load(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Config file not found: " + p + ". Copy config.example.toml to " + p);
  EXPECT_EQ(result.error().kind(), Error::Kind::Config);

  // This path exists, so it must not be reported as not found; the text after the path is the
  // system's wording for reading a directory.
  const auto directory = dir / "a-directory";
  std::filesystem::create_directory(directory);
  result = Config::load(directory);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to read " + directory.string() + ": Is a directory");

  // The bytes 0xff and 0xfe cannot occur in UTF-8. The failure counts as one of reading, not
  // parsing, as the start of the message shows.
  test::write_file(missing, "[broker]\nbase_url = \"\xff\xfe\"\n");
  result = Config::load(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to read " + p + ": the file is not valid UTF-8 text");

  // Column 12 is the value, not the key: base_url takes columns 1 to 8, then a space, the equals
  // sign and a space take 9 to 11. The load adds the path in front of the reason.
  test::write_file(missing, "[broker]\nbase_url = 1\n");
  result = Config::load(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to parse " + p + ": `broker.base_url` must be a string, found integer (line 2, column 12)");

  // IBKR never uses the address, so any text will do there.
  test::write_file(missing, "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"u\"\n");
  // Text without a scheme is refused in the table of bad files, where broker_type is left at
  // dxtrade. Leaving base_url out is still an error for ibkr.
  result = Config::load(missing);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->broker.base_url, "u");
}

TEST(ConfigPath, ComesFromHomeOnly) {
  // Set to a different place on purpose: the path expected below must ignore it.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/else");
  {
    test::ScopedEnv home("HOME", "/home/trader");
    const auto path = default_config_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, std::filesystem::path("/home/trader/.config/vantorel/config.toml"));
  }
  // Covers no value, an empty value and a value that is not valid UTF-8. All three must give the
  // same error rather than a path built from them.
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("/home/\xff")}) {
    test::ScopedEnv scoped("HOME", home);
    const auto path = default_config_path();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "Cannot determine home directory");
    EXPECT_EQ(path.error().kind(), Error::Kind::Config);
    // The overload without a path passes the same message on, with no prefix about reading or
    // parsing.
    const auto loaded = Config::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Cannot determine home directory");
  }
}

TEST(ConfigLoad, LoadWithoutPathReadsTheDefaultFile) {
  TempDir dir;
  // Points HOME at the temporary directory, so the test reads its own file and not the
  // configuration of whoever runs it.
  test::ScopedEnv home("HOME", dir.path().string());
  std::filesystem::create_directories(dir / ".config/vantorel");
  test::write_file(dir / ".config/vantorel/config.toml", "[broker]\nbase_url = \"https://home.example\"\n");
  const auto loaded = Config::load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->broker.base_url, "https://home.example");
}

TEST(ConfigExample, ShippedExampleLoads) {
  // VANTOREL_SOURCE_DIR has to be defined by the build as the root of the source tree.
  const auto example = std::filesystem::path(VANTOREL_SOURCE_DIR) / "config.example.toml";
  const auto loaded = Config::load(example);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->broker.broker_type, BrokerType::dxtrade);
  EXPECT_FALSE(loaded->broker.base_url.empty());
  // The example teaches where credentials go: never into the file.
  EXPECT_FALSE(loaded->broker.username);
  EXPECT_FALSE(loaded->broker.password);
  EXPECT_EQ(loaded->hotkeys, default_hotkeys());
  EXPECT_FALSE(loaded->account.allow_live);

  // Every optional key is shown commented out as "# key = value"; switched on, they all load.
  std::string text = test::read_file(example);
  std::string uncommented;
  std::istringstream lines(text);
  // Matches a hash, one space, a lower-case key, then " = " and the rest, which is captured. "#
  // client_id = 2001" becomes "client_id = 2001", while a prose comment without that shape stays a
  // comment.
  const std::regex optional_key(R"(^# ([a-z_]+ = .*)$)");
  int switched_on = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, optional_key)) {
      // The match refers into line itself, but the capture is first converted to a separate
      // string, so overwriting line is sound. The match must not be read after this.
      line = match[1];
      ++switched_on;
    }
    // getline drops the line end, so it is put back. Lines keep their order, which leaves each
    // switched-on key under its own table header.
    uncommented += line + "\n";
  }
  const auto all_keys = Config::parse(uncommented);
  ASSERT_TRUE(all_keys) << all_keys.error().message();
  // Catches an optional key whose comment no longer fits the pattern and would be skipped
  // unnoticed. Change the count when the example gains or loses such a key.
  EXPECT_EQ(switched_on, 19);
  EXPECT_TRUE(all_keys->theme && all_keys->broker.gateway_address && all_keys->broker.client_id &&
              all_keys->account.id && all_keys->tui.debug_log);
  // The limits are off as shipped and all switch on; the guards show their defaults.
  EXPECT_FALSE(loaded->risk.any());
  // Equality covers the whole record, including the guards that the check above may not count as
  // limits.
  EXPECT_EQ(loaded->risk, RiskConfig{});
  // The values go by position in RiskConfig. The outer parentheses are needed because the macro
  // would otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(all_keys->risk, (RiskConfig{1000, 25000, 2, 500, 5, 2}));
  EXPECT_EQ(all_keys->broker.client_id, 2001);
  // The alerts as shipped are the defaults, and each key shown is the default's value.
  EXPECT_EQ(loaded->alerts, AlertsConfig{});
  EXPECT_EQ(all_keys->alerts, AlertsConfig{});
  // Switching the market view keys on must also change nothing, so a new default needs the same
  // edit in the example.
  EXPECT_EQ(all_keys->market_view, MarketViewConfig{});
}

}  // namespace
}  // namespace vantorel
