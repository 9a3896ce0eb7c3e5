// What a connection does when the broker's push stream ends by itself (the socket died, the
// platform closed it, the gateway went away) rather than because the trader disconnected or
// connected again: the window is told at once ("Stream lost"), new orders are refused, and the
// back end logs in again with backoff through the same connector and configuration until it is
// back, the trader disconnects, or the broker refuses the login (then the attempts stop and the
// trader is told: a password that stopped working is not retried into a locked account; orders
// stay refused until the trader connects by hand). Once back, the refresh pulls positions, orders
// and the day's history, so fills that happened during the gap are on screen and in the journal,
// and the status returns to "Connected".
//
// The schedule (GuiServices::reconnect_backoff, by default 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s
// between every later attempt): a blip of the network costs about a second; a platform that is
// down is not hammered with logins (a login storm is what gets an account locked); and the cap
// means the screen is at most 30 s behind a platform that came back. There is no last attempt: a
// trader with open positions who walked away must find the screen current when the platform is
// back, and Disconnect stops the attempts at any moment.
//
// Runs on the pump's thread; takes GuiState's locks one at a time and calls the connector with
// none held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "broker.h"
#include "error.h"

namespace vantorel::gui {

// Logs in again the way the connection was first made. `account`: the account that was current
// when the stream was lost, to be current again (absent: the configured one).
using Reconnector = std::function<Result<BrokerSession>(const std::optional<std::string>& account)>;

inline constexpr const char* kStreamLost = "Stream lost";
// The answer to an order while the stream is being reconnected.
inline constexpr const char* kStreamLostRefusal =
    "Stream lost \u2014 order not sent; reconnecting to the broker";

// The status once the broker refused the login of a reconnect: attempts stop there.
inline constexpr const char* kReconnectRefused =
    "Stream lost \u2014 login refused by the broker; check the password and connect again";

// "Stream lost — reconnecting (attempt 3)".
std::string reconnecting_status(int attempt);

// The wait before attempt `attempt` (from 1): its entry of the schedule, the last entry for every
// attempt beyond it, nothing with an empty schedule.
std::chrono::milliseconds backoff_delay(const std::vector<std::chrono::milliseconds>& schedule,
                                        int attempt);

// The pump of connection `generation` on the calling thread, and after each end of its stream by
// itself a reconnect, reconcile and the pump of the new stream. Returns when the trader disconnects,
// a new connection replaces this one, or the stream ends with no `reconnect` to call.
void run_connection(GuiState& gui, EventSink& events, std::unique_ptr<BrokerStreamer> streamer,
                    std::uint64_t generation, const Reconnector& reconnect);

// Starts the pump of connection `generation` on a thread of its own and returns at once. The pump
// starts the streamer, then journals, forwards and applies every event until the stream ends, the
// stop flag is set or the connection is replaced (checked at each event and after each wait).
// When the stream ends by itself and `reconnect` is given, the same thread reconnects with it and
// pumps the new stream.
void start_event_pump(std::shared_ptr<GuiState> gui, std::shared_ptr<EventSink> events,
                      std::unique_ptr<BrokerStreamer> streamer, std::uint64_t generation,
                      Reconnector reconnect = {});

// The refusal of a new order while the current connection's stream is lost (logged); absent
// otherwise.
std::optional<std::string> stream_lost_refusal(GuiState& gui);

}  // namespace vantorel::gui
