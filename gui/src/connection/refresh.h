// The refresh: pulls positions, orders and today's order history from a connection's broker,
// applies them to that connection's state (the orders journalled) and publishes the state once.
// Runs on the calling thread (a page command's worker, or the connection's own thread after a
// reconnect); takes the connection's locks one at a time and none across a broker call or an emit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "connection/connection.h"

namespace vantorel::gui {

// Refreshes `connection`. Does nothing without a broker handle; publishes nothing once the
// connection was stopped (its picture is no longer the page's); never fails.
void refresh_connection(Connection& connection, EventSink& events);

// The same for the current connection, when there is one.
void do_refresh(GuiState& gui, EventSink& events);

// Epoch milliseconds of the start of now's day in `zone`; when that local midnight is not one
// valid instant (or the zone is unknown), now minus 18 hours.
std::int64_t order_history_from(std::chrono::system_clock::time_point now,
                                std::string_view zone = "America/New_York");

}  // namespace vantorel::gui
