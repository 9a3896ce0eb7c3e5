// The market view's commands: which symbols it watches (and so what the broker streams of depth and
// time & sales), the remembered watchlist of pinned symbols, and the day's candles kept beside the
// journal. Also the resubscription of the watched set that a reconnect makes itself.
//
//   watch_symbols {symbols: [text...]} -> {symbols: [...]}   the set in force (at most 1 + 8)
//   get_watchlist {} -> {symbols: [...]}                      the pinned symbols remembered
//   save_watchlist {symbols: [...]} -> {}                     remembers them (at most 8)
//   get_candles {symbol} -> {symbol, candles: [{t,o,h,l,c,v}...]}   today's, in time order
//   store_candles {symbol, candles: [...]} -> {}              upserts today's candles
//
// Thread safety: the commands may run on many worker threads at once; changes of the watched set
// reach the broker in the order they were made. Never called under a GuiState lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/command_table.h"
#include "app/gui_state.h"

namespace vantorel::gui {

void add_market_commands(CommandTable& table, const std::shared_ptr<GuiState>& gui);

CommandResult watch_symbols(GuiState& gui, const std::vector<std::string>& symbols);
CommandResult get_watchlist(GuiState& gui);
CommandResult save_watchlist(GuiState& gui, const std::vector<std::string>& symbols);
CommandResult get_candles(GuiState& gui, const std::string& symbol);
CommandResult store_candles(GuiState& gui, const std::string& symbol, const Json& candles);

// After a reconnect installed `handle`: the watched set's depth and time & sales (and quotes) are
// asked of it afresh. Logs what failed; never fails.
void resubscribe_watched(GuiState& gui, const std::shared_ptr<BrokerHandle>& handle);

}  // namespace vantorel::gui
