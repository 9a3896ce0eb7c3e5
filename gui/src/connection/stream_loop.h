// A connection's thread: the event pump of its stream, and after each end of the stream by itself
// a reconnect (reconnect.h), reconcile and the pump of the new stream, until the connection is
// stopped, the stream ends with no way to reconnect, or the broker refuses the login.
#pragma once

#include <memory>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "broker.h"
#include "connection/connection.h"

namespace vantorel::gui {

// The loop on the calling thread; returns when it ends.
void run_connection(GuiState& gui, Connection& connection, EventSink& events,
                    std::unique_ptr<BrokerStreamer> streamer);

// Starts the loop on the connection's own thread and returns at once. `gui` must hold the
// connection (current or ending) for as long as the thread may run: GuiState's destruction joins
// it, so the thread needs no share of GuiState.
void start_streaming(GuiState& gui, Connection& connection, std::shared_ptr<EventSink> events,
                     std::unique_ptr<BrokerStreamer> streamer);

}  // namespace vantorel::gui
