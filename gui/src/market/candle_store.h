// The day's one-minute candles of every watched symbol, kept in SQLite (candles.db beside the order
// journal) so that a restart the same day shows the chart again. Rows are keyed (symbol, minute);
// storing a candle again replaces it (the forming candle is stored as it grows). Only today's
// candles (the U.S. Eastern trading day) are taken and answered; earlier days are pruned when the
// store is written.
//
// Thread safety: the functions may be called from any thread; each opens its own connection and
// waits for another writer's lock rather than failing at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "util/json.h"

namespace vantorel::gui {

struct Candle {
  std::int64_t t = 0;  // minute start, epoch ms
  double o = 0, h = 0, l = 0, c = 0, v = 0;
};

// [start, end) of the U.S. Eastern day that holds `now`, epoch ms.
std::pair<std::int64_t, std::int64_t> eastern_day(std::chrono::system_clock::time_point now);

// Reads the page's candle list: [{t, o, h, l, c, v}...]. Refused, naming the first bad candle: a
// missing or non-numeric member, t not on a minute or outside [day_start, day_end), a price not
// above 0, low above open/close/high or high below them, a negative volume, more than a day's
// minutes.
tl::expected<std::vector<Candle>, std::string> read_candles(const Json& list, std::int64_t day_start,
                                                            std::int64_t day_end);

// The candles of `symbol` with t in [day_start, day_end), in time order; none when the file does
// not exist yet.
tl::expected<std::vector<Candle>, std::string> load_candles(const std::filesystem::path& db_path,
                                                            const std::string& symbol,
                                                            std::int64_t day_start,
                                                            std::int64_t day_end);

// Upserts the candles of `symbol` in one transaction and removes every candle before day_start.
tl::expected<void, std::string> store_candles(const std::filesystem::path& db_path,
                                              const std::string& symbol,
                                              const std::vector<Candle>& candles,
                                              std::int64_t day_start);

Json candles_json(const std::vector<Candle>& candles);

}  // namespace vantorel::gui
