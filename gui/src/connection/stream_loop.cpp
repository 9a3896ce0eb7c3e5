#include "connection/stream_loop.h"

#include <utility>

#include "connection/pump.h"
#include "connection/reconnect.h"

namespace vantorel::gui {

void run_connection(GuiState& gui, Connection& connection, EventSink& events,
                    std::unique_ptr<BrokerStreamer> streamer) {
  while (streamer && !connection.stopped()) {
    run_event_pump(gui, connection, events, *streamer);
    // The dead stream's socket goes before a new login.
    streamer.reset();
    if (connection.stopped()) return;
    streamer = reconnect_after_loss(gui, connection, events);
  }
}

void start_streaming(GuiState& gui, Connection& connection, std::shared_ptr<EventSink> events,
                     std::unique_ptr<BrokerStreamer> streamer) {
  // std::function wants a copyable body: the streamer rides in a shared holder.
  auto held = std::make_shared<std::unique_ptr<BrokerStreamer>>(std::move(streamer));
  connection.start([&gui, &connection, events = std::move(events), held] {
    run_connection(gui, connection, *events, std::move(*held));
  });
}

}  // namespace vantorel::gui
