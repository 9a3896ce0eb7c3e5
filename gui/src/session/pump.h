// The event pump and the refresh: the two routines that keep the page's picture of the account
// current. The pump runs on the connection's thread (reconnect.h starts it); the refresh runs on
// the calling worker. Both take
// GuiState's locks one at a time and never hold one across a broker call or an emit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "broker.h"

namespace vantorel::gui {

// How often at most the pump publishes quotes and money figures: half a display frame, so a quote
// waits at most 8 ms for its publication (at 100 quotes a second none waits) while a storm costs
// the page at most 125 small events a second. Orders, positions, locates and accounts are
// published at once, each in its own "state-update".
inline constexpr std::chrono::milliseconds kPublishFrame{8};

// The same pump on the calling thread; returns when it ends. Changes waiting for their frame are
// published when the frame is over, and when the stream ends.
void run_event_pump(GuiState& gui, EventSink& events, BrokerStreamer& streamer,
                    std::uint64_t generation, std::chrono::milliseconds frame = kPublishFrame);

// Pulls positions, orders and today's order history from the current connection's broker, applies
// them and publishes the state once. Does nothing without a broker handle; never fails.
void do_refresh(GuiState& gui, EventSink& events);

// An event in debug notation cut after its first 200 characters (not bytes).
std::string event_label(const BrokerEvent& event);

// Epoch milliseconds of the start of now's day in `zone`; when that local midnight is not one
// valid instant (or the zone is unknown), now minus 18 hours.
std::int64_t order_history_from(std::chrono::system_clock::time_point now,
                                std::string_view zone = "America/New_York");

}  // namespace vantorel::gui
