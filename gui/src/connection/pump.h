// The event pump: one connection's push stream applied to its state and published to the page.
// It runs on the connection's own thread (stream_loop.h); it takes the connection's and GuiState's
// locks one at a time and never holds one across a broker call or an emit.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "broker.h"
#include "connection/connection.h"

namespace vantorel::gui {

// How often at most the pump publishes quotes and money figures: half a display frame, so a quote
// waits at most 8 ms for its publication (at 100 quotes a second none waits) while a storm costs
// the page at most 125 small events a second. Orders, positions, locates and accounts are
// published at once, each in its own "state-update".
inline constexpr std::chrono::milliseconds kPublishFrame{8};

// Starts `streamer` and pumps its events on the calling thread until the stream ends or the
// connection is stopped: each event is journalled (orders), forwarded (locates, notices) and
// applied to the connection's state; changes waiting for their frame are published when the frame
// is over, and when the stream ends. Before it returns the stream's producer has ended and been
// joined (a stop interrupts it).
void run_event_pump(GuiState& gui, Connection& connection, EventSink& events,
                    BrokerStreamer& streamer, std::chrono::milliseconds frame = kPublishFrame);

// An event in debug notation cut after its first 200 characters (not bytes).
std::string event_label(const BrokerEvent& event);

}  // namespace vantorel::gui
