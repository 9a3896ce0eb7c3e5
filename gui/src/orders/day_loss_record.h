// The day-loss state kept on disk: once max_day_loss is reached, only reducing orders go for the
// rest of the U.S. trading day, and a restart of the app must not forget that. A small file beside
// the order journal names the trading day (New York date) on which the limit was reached. Safe
// from any thread; two writers leave one whole file (it is replaced atomically).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace vantorel::gui {

// The file's name, in the folder of orders.db.
inline constexpr const char* kDayLossFileName = "day-loss.json";

// The U.S. trading day at `now`: the date in America/New_York ("2026-03-14"), whatever the
// machine's own zone. Falls back to the UTC date only when the zone database is missing.
std::string trading_day(std::chrono::system_clock::time_point now);

// The trading day recorded in `file`; absent when the file is missing or not one of ours (a
// damaged file is treated as no record: the in-memory state still holds for this run).
std::optional<std::string> read_day_loss_day(const std::filesystem::path& file);

// Records `day` in `file`, replacing it whole. The error is the system's description.
tl::expected<void, std::string> write_day_loss_day(const std::filesystem::path& file,
                                                   const std::string& day);

}  // namespace vantorel::gui
