// Connection: one broker connection, from the connect that made it until a disconnect or a later
// connect ends it. It owns everything that belongs to that connection alone: the broker handle (a
// reconnect after a lost stream puts the new session's in its place), the trading state, the
// order journal writer, whether its push stream is lost, and the stream thread that pumps the
// push events and reconnects (connection/stream_loop.h). A connection never touches another's state:
// once ended, its thread may still finish its last wait, but what it does then reaches only its
// own members, never the page's picture of a newer connection.
//
// Thread safety: every member may be called from any thread. state() and journal() are Guarded
// (one lock at a time, never across a broker call or an emit). stop() never blocks; the
// destructor stops the connection and joins its thread, so the last owner must not be that thread
// (the thread holds only a plain reference; GuiState and the commands hold the shared pointers).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "broker.h"
#include "error.h"
#include "orders/order_logger.h"
#include "state.h"

namespace vantorel::gui {

class GuiState;

// Logs in again the way the connection was first made, called on the connection's thread with the
// application it belongs to. `account`: the account that was current when the stream was lost,
// to be current again (absent: the configured one).
using Reconnector =
    std::function<Result<BrokerSession>(GuiState& gui, const std::optional<std::string>& account)>;

// The answer to an order while the stream is being reconnected.
inline constexpr const char* kStreamLostRefusal =
    "Stream lost \u2014 order not sent; reconnecting to the broker";
// The answer once the broker refused the login of a reconnect: nothing is reconnecting any more.
inline constexpr const char* kLoginRefusedRefusal =
    "Stream lost \u2014 order not sent; the broker refused the login: connect again";

class Connection {
 public:
  Connection(std::shared_ptr<BrokerHandle> handle, std::optional<AppState> state,
             Reconnector reconnect = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The request/response side; null once the connection was disconnected.
  std::shared_ptr<BrokerHandle> handle() const;
  // Puts a reconnected session's handle in place; false (nothing changed) once stopped.
  bool replace_handle(const std::shared_ptr<BrokerHandle>& handle);
  // Takes the handle out (a disconnect, or a reconnect withdrawing one it put in too late): the
  // caller disconnects it. With `only`, only when the held handle is that one.
  std::shared_ptr<BrokerHandle> take_handle(const std::shared_ptr<BrokerHandle>& only = nullptr);

  // The trading state; absent only where a test leaves it so.
  Guarded<std::optional<AppState>>& state() { return state_; }
  // The order journal writer; absent before the journal started, and once the connection ended
  // (its writer then belongs to the ending journals).
  Guarded<std::optional<OrderLogger>>& journal() { return journal_; }
  // The state's current account; absent without a state or an account.
  std::optional<std::string> current_account();
  // Journals `orders` under `account_id`, when there is a writer.
  void journal_orders(const std::string& account_id, const std::vector<Order>& orders);

  // The push stream ended by itself and is being reconnected: no new order goes out until it is
  // back (nothing the trader sees is current).
  void set_stream_lost(bool lost) { stream_lost_.store(lost); }
  // The broker refused the login of a reconnect: the stream stays lost and no attempt follows.
  void set_reconnect_refused() { reconnect_refused_.store(true); }
  // The refusal of a new order while the stream is lost (logged); absent otherwise, and once the
  // connection was stopped.
  std::optional<std::string> lost_stream_refusal() const;

  // Ends the connection's pump and any reconnect attempt (also in the middle of a backoff wait or
  // of a quiet stream). Idempotent, never blocks.
  void stop();
  bool stopped() const { return stopped_.load(); }
  // Waits `delay` unless the connection is stopped meanwhile; false when it was.
  bool wait_unless_stopped(std::chrono::milliseconds delay);
  // The running stream's way to end its producer at once (EventStream::interrupt); stop() calls it.
  // Called when already stopped, it is called at once.
  void set_interrupt(std::function<void()> interrupt);

  // How a lost stream logs in again; empty: the connection ends with its stream.
  const Reconnector& reconnector() const { return reconnect_; }

  // Runs `body` on the connection's own thread, once.
  void start(std::function<void()> body);
  // True when the thread never started or has finished its body.
  bool finished() const;
  // Waits until finished(); false when it had not within the time.
  bool wait_finished(std::chrono::milliseconds timeout);
  // Stops the connection and waits for its thread to end (not from that thread). GuiState's end
  // calls it, so that no connection thread outlives the state it works on, whoever else still
  // holds the connection.
  void join();

 private:
  mutable std::mutex handle_mutex_;
  std::shared_ptr<BrokerHandle> handle_;
  Guarded<std::optional<AppState>> state_;
  Guarded<std::optional<OrderLogger>> journal_;
  const Reconnector reconnect_;
  std::atomic<bool> stream_lost_{false};
  std::atomic<bool> reconnect_refused_{false};
  std::atomic<bool> stopped_{false};

  // stop() and the thread's end are told through these.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> interrupt_;
  bool running_ = false;
  std::mutex thread_mutex_;  // start and join; never held by the thread itself
  std::thread thread_;
};

// Connections that were ended (disconnected or replaced) and whose thread may still be finishing
// its last wait. They are kept here until it has, so that every connection thread is joined: at
// the next retire once finished, or by wait_all at an orderly close. Its own lock; never held
// while waiting. Any thread.
class EndingConnections {
 public:
  // Stops `connection` and keeps it until its thread finished; the finished ones are let go.
  void retire(std::shared_ptr<Connection> connection);
  // Waits until every one has finished; true when they did within the time. The finished are let go.
  bool wait_all(std::chrono::milliseconds timeout);
  // Joins every one (GuiState's end).
  void join_all();
  // How many are still finishing.
  int running();

 private:
  // Takes the finished ones out (the caller lets go of them outside the lock).
  std::vector<std::shared_ptr<Connection>> take_finished();

  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace vantorel::gui
