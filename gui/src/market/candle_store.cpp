/*
 * Checks minute candles sent as JSON and keeps them in an SQLite table, by symbol and minute.
 * eastern_day gives the bounds of the day; read_candles validates a list against them,
 * store_candles writes the result and drops older days, and load_candles reads a range back for
 * candles_json. Loading and storing each open their own connection and close it on return, so
 * nothing is shared in memory between calls.
 */
#include "market/candle_store.h"

#include <sqlite3.h>

#include <cmath>
#include <memory>

#include <date/tz.h>
#include <fmt/format.h>

namespace vantorel::gui {

namespace {

// How long SQLite keeps retrying while another connection holds the lock, before the call fails as
// busy.
constexpr int kBusyTimeoutMs = 5'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::size_t kMinutesInDay = 24 * 60;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// A statement must be finalised before its connection closes, or sqlite3_close refuses and the
// connection stays open. The functions below declare the Db first, so it is destroyed last.
struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The handle is null only when SQLite could not allocate one. The text describes the latest call
// on the connection, so it has to be fetched before another call is made.
std::string db_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// `flags` decide whether a missing file is created or is an error.
tl::expected<Db, std::string> open(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Takes ownership before the result is checked, since SQLite usually returns a handle even when
  // opening fails, and that handle must be closed too.
  Db db(raw);
  if (opened != SQLITE_OK) return tl::unexpected(fmt::format("Failed to open candles DB: {}", db_error(raw)));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return db;
}

tl::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return tl::unexpected(fmt::format("Candles DB: {}", db_error(db)));
  }
  return {};
}

tl::expected<Statement, std::string> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    return tl::unexpected(fmt::format("Candles DB: {}", db_error(db)));
  }
  return Statement(raw);
}

// The primary key allows one row per symbol and minute, which is what lets INSERT OR REPLACE
// overwrite a candle. It also serves the lookup by symbol and time range.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS candles (symbol TEXT NOT NULL, t INTEGER NOT NULL, o REAL NOT NULL,"
    " h REAL NOT NULL, l REAL NOT NULL, c REAL NOT NULL, v REAL NOT NULL, PRIMARY KEY (symbol, t))";

// Gives nothing for a missing key, a value that is not a JSON number (the text "12.5" as well) or
// one that is not finite, so the caller needs a single test per field.
std::optional<double> number(const Json& candle, const char* key) {
  const auto found = candle.find(key);
  if (found == candle.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> eastern_day(std::chrono::system_clock::time_point now) {
  const auto ms = [](std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  };
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const auto local_day = date::floor<date::days>(zone->to_local(now));
    const auto start = zone->to_sys(local_day, date::choose::earliest);
    // The next local midnight, not start plus 24 hours: a day on which the clocks change has 23 or
    // 25.
    const auto end = zone->to_sys(local_day + date::days(1), date::choose::earliest);
    return {ms(start), ms(end)};
  } catch (...) {
    // No zone database: the UTC day, which holds the whole U.S. session.
    const auto day = date::floor<date::days>(now);
    return {ms(day), ms(day + date::days(1))};
  }
}

// All or nothing: the first bad candle ends the call with an error that counts from 1, and no part
// of the list is returned. Order and repeated minutes are not checked; when stored, the later of
// two candles for the same minute wins.
tl::expected<std::vector<Candle>, std::string> read_candles(const Json& list, std::int64_t day_start,
                                                            std::int64_t day_end) {
  if (!list.is_array()) return tl::unexpected(std::string("candles must be a list"));
  if (list.size() > kMinutesInDay) {
    return tl::unexpected(fmt::format("At most {} candles a day ({} given)", kMinutesInDay, list.size()));
  }
  std::vector<Candle> out;
  out.reserve(list.size());
  for (std::size_t n = 0; n < list.size(); ++n) {
    const Json& item = list[n];
    const auto bad = [&](std::string_view why) {
      return tl::unexpected(fmt::format("Candle {}: {}", n + 1, why));
    };
    if (!item.is_object()) return bad("not an object");
    const auto t = number(item, "t"), o = number(item, "o"), h = number(item, "h"),
               l = number(item, "l"), c = number(item, "c"), v = number(item, "v");
    if (!t || !o || !h || !l || !c || !v) return bad("t, o, h, l, c and v must be numbers");
    // Example: 120000 passes, while 120500 leaves a remainder of 500 and is refused.
    if (*t != std::floor(*t) || std::fmod(*t, static_cast<double>(kMinuteMs)) != 0) {
      return bad("t must be the start of a minute (epoch ms)");
    }
    const auto time = static_cast<std::int64_t>(*t);
    // The end is exclusive, because a candle at day_end is the first of the next day.
    if (time < day_start || time >= day_end) return bad("t is not today");
    if (*o <= 0 || *h <= 0 || *l <= 0 || *c <= 0) return bad("prices must be above 0");
    // With an open of 10 and a close of 11, a high of 10.5 is refused because it lies below the
    // close.
    if (*l > std::min({*o, *c, *h}) || *h < std::max({*o, *c, *l})) {
      return bad("low and high must hold open and close");
    }
    if (*v < 0) return bad("volume must not be negative");
    out.push_back(Candle{time, *o, *h, *l, *c, *v});
  }
  return out;
}

tl::expected<std::vector<Candle>, std::string> load_candles(const std::filesystem::path& db_path,
                                                            const std::string& symbol,
                                                            std::int64_t day_start,
                                                            std::int64_t day_end) {
  std::error_code missing;
  // No file yet means no candles, which is not an error, and reading does not create one.
  if (!std::filesystem::exists(db_path, missing)) return std::vector<Candle>{};
  // Write access is needed because the next step may create the table. Without the create flag, a
  // file that vanished since the check gives an error instead of a new empty database.
  auto db = open(db_path, SQLITE_OPEN_READWRITE);
  if (!db) return tl::unexpected(db.error());
  // In a database without the table, preparing the query would fail; this way it finds no rows.
  if (auto made = exec(db->get(), kCreate); !made) return tl::unexpected(made.error());
  auto query = prepare(db->get(),
                       "SELECT t, o, h, l, c, v FROM candles WHERE symbol = ?1 AND t >= ?2 AND t < ?3"
                       " ORDER BY t");
  if (!query) return tl::unexpected(query.error());
  sqlite3_stmt* statement = query->get();
  sqlite3_bind_text(statement, 1, symbol.c_str(), static_cast<int>(symbol.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement, 2, day_start);
  sqlite3_bind_int64(statement, 3, day_end);
  std::vector<Candle> out;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    // Columns are read by position, so the indexes must stay in step with the SELECT list.
    out.push_back(Candle{sqlite3_column_int64(statement, 0), sqlite3_column_double(statement, 1),
                         sqlite3_column_double(statement, 2), sqlite3_column_double(statement, 3),
                         sqlite3_column_double(statement, 4), sqlite3_column_double(statement, 5)});
  }
  // The loop also ends on an error or a busy database. Only SQLITE_DONE means that every row was
  // read; without this test a partial day would pass for a complete one.
  if (step != SQLITE_DONE) return tl::unexpected(fmt::format("Candles DB: {}", db_error(db->get())));
  return out;
}

// Writes the candles and the clean-up in one transaction, so a failure at any step leaves the
// table's rows as they were. An empty list still removes the old days.
tl::expected<void, std::string> store_candles(const std::filesystem::path& db_path,
                                              const std::string& symbol,
                                              const std::vector<Candle>& candles,
                                              std::int64_t day_start) {
  std::error_code ec;
  // The error is ignored here because a folder that is still missing makes the open below fail,
  // and that error is reported.
  if (db_path.has_parent_path()) std::filesystem::create_directories(db_path.parent_path(), ec);
  auto db = open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return tl::unexpected(db.error());
  sqlite3* handle = db->get();
  if (auto made = exec(handle, kCreate); !made) return made;
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // halfway through the inserts.
  if (auto begun = exec(handle, "BEGIN IMMEDIATE"); !begun) return begun;
  // `why` is already a complete text when ROLLBACK runs, so the rollback cannot replace the
  // message of the first failure. Its own result is ignored for the same reason.
  auto fail = [&](std::string why) -> tl::expected<void, std::string> {
    (void)exec(handle, "ROLLBACK");
    return tl::unexpected(std::move(why));
  };
  auto upsert = prepare(handle, "INSERT OR REPLACE INTO candles (symbol, t, o, h, l, c, v)"
                                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!upsert) return fail(upsert.error());
  sqlite3_stmt* statement = upsert->get();
  for (const auto& candle : candles) {
    // A statement that has been stepped must be reset before it takes new values. On the first
    // pass this changes nothing.
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, symbol.c_str(), static_cast<int>(symbol.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, candle.t);
    sqlite3_bind_double(statement, 3, candle.o);
    sqlite3_bind_double(statement, 4, candle.h);
    sqlite3_bind_double(statement, 5, candle.l);
    sqlite3_bind_double(statement, 6, candle.c);
    sqlite3_bind_double(statement, 7, candle.v);
    if (sqlite3_step(statement) != SQLITE_DONE) return fail(fmt::format("Candles DB: {}", db_error(handle)));
  }
  // Has no symbol condition: storing one symbol removes the earlier days of all of them.
  auto prune = prepare(handle, "DELETE FROM candles WHERE t < ?1");
  if (!prune) return fail(prune.error());
  sqlite3_bind_int64(prune->get(), 1, day_start);
  if (sqlite3_step(prune->get()) != SQLITE_DONE) return fail(fmt::format("Candles DB: {}", db_error(handle)));
  // Finalises both statements, so neither is still in progress on the connection when the
  // transaction commits.
  upsert->reset();
  prune->reset();
  // A failed commit can leave the transaction open, so it goes through `fail` as well.
  if (auto done = exec(handle, "COMMIT"); !done) return fail(done.error());
  return {};
}

// Uses the keys that read_candles expects, and keeps the order of the list. No candles give an
// empty array, not null.
Json candles_json(const std::vector<Candle>& candles) {
  Json out = Json::array();
  for (const auto& candle : candles) {
    Json entry = Json::object();
    entry["t"] = candle.t;
    entry["o"] = candle.o;
    entry["h"] = candle.h;
    entry["l"] = candle.l;
    entry["c"] = candle.c;
    entry["v"] = candle.v;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vantorel::gui
