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
// Runs on the connection's own thread; takes the connection's and GuiState's locks one at a time
// and calls the connector with none held.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "broker.h"
#include "connection/connection.h"

namespace vantorel::gui {

inline constexpr const char* kStreamLost = "Stream lost";

// The status once the broker refused the login of a reconnect: attempts stop there.
inline constexpr const char* kReconnectRefused =
    "Stream lost \u2014 login refused by the broker; check the password and connect again";

// "Stream lost — reconnecting (attempt 3)".
std::string reconnecting_status(int attempt);

// The wait before attempt `attempt` (from 1): its entry of the schedule, the last entry for every
// attempt beyond it, nothing with an empty schedule.
std::chrono::milliseconds backoff_delay(const std::vector<std::chrono::milliseconds>& schedule,
                                        int attempt);

// From the loss of `connection`'s stream to a new one in place, through its reconnector: the new
// stream's streamer, or null when the attempts ended (stopped, or the login refused).
std::unique_ptr<BrokerStreamer> reconnect_after_loss(GuiState& gui, Connection& connection,
                                                     EventSink& events);

}  // namespace vantorel::gui
