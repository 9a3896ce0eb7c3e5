/*
 * Runs the stream thread of a broker connection and decides how that connection ends. The thread
 * reports its end through running_ and changed_, both tied to mutex_, while the handle and the
 * thread object have their own locks, so stopping never waits for a join. An ended connection is
 * stopped first, then kept in a list until its thread has finished, and joined when it is let go.
 */
#include "connection/connection.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "debug.h"

namespace vantorel::gui {

Connection::Connection(std::shared_ptr<BrokerHandle> handle, std::optional<AppState> state,
                       Reconnector reconnect)
    : handle_(std::move(handle)), state_(std::move(state)), reconnect_(std::move(reconnect)) {}

// Destroying a std::thread that is still joinable would terminate the program, so the join comes
// before the members go.
Connection::~Connection() { join(); }

void Connection::join() {
  stop();
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Only a thread that owned its own connection could get here, and none does (the thread holds
    // a plain reference). Joining itself would throw; letting it end on its own is all that is left.
    log_always("[stream] a connection was released by its own thread");
    thread_.detach();
    return;
  }
  // thread_mutex_ stays held through the wait, which cannot deadlock because the ending thread
  // locks only mutex_. A second caller waits here too, then finds nothing joinable.
  thread_.join();
}

std::shared_ptr<BrokerHandle> Connection::handle() const {
  std::lock_guard lock(handle_mutex_);
  return handle_;
}

// stopped() is read under the handle's lock. A caller that stops first and then takes the handle
// therefore finds a handle put in just before, and one arriving later is refused.
bool Connection::replace_handle(const std::shared_ptr<BrokerHandle>& handle) {
  std::lock_guard lock(handle_mutex_);
  if (stopped()) return false;
  handle_ = handle;
  return true;
}

std::shared_ptr<BrokerHandle> Connection::take_handle(const std::shared_ptr<BrokerHandle>& only) {
  std::lock_guard lock(handle_mutex_);
  if (only && handle_ != only) return nullptr;
  return std::exchange(handle_, nullptr);
}

std::optional<std::string> Connection::current_account() {
  return state_.with([](const std::optional<AppState>& state) {
    return state ? state->current_account_id() : std::nullopt;
  });
}

void Connection::journal_orders(const std::string& account_id, const std::vector<Order>& orders) {
  journal_.with([&](const std::optional<OrderLogger>& journal) {
    if (journal) journal->log_orders(account_id, orders);
  });
}

// The refused flag only picks the text: with lost false it has no effect, with both true the login
// text is given.
std::optional<std::string> Connection::lost_stream_refusal() const {
  if (stopped() || !stream_lost_.load()) return std::nullopt;
  const char* text = reconnect_refused_.load() ? kLoginRefusedRefusal : kStreamLostRefusal;
  log_always(fmt::format("[order] refused: {}", text));
  return std::string(text);
}

void Connection::stop() {
  std::function<void()> interrupt;
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ so that a waiter cannot check the flag, miss the notification and sleep out
    // its whole delay.
    if (stopped_.exchange(true)) return;
    interrupt = interrupt_;
  }
  changed_.notify_all();
  // Called on a copy with mutex_ released, since the ending thread needs that mutex to clear
  // interrupt_.
  if (interrupt) interrupt();
}

bool Connection::wait_unless_stopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [&] { return stopped(); });
}

void Connection::set_interrupt(std::function<void()> interrupt) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped()) {
      interrupt_ = std::move(interrupt);
      return;
    }
  }
  // Reached only when already stopped: stop() has run past its copy and would not call this one.
  if (interrupt) interrupt();
}

void Connection::start(std::function<void()> body) {
  std::lock_guard start_lock(thread_mutex_);
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopped()) return;
  // Set before the thread exists; its end needs mutex_, held here, so it cannot clear the flag too
  // early.
  running_ = true;
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      pthread_setname_np(pthread_self(), "event-pump");
      try {
        body();
      } catch (const std::exception& error) {
        write_line(fmt::format("[gui-ws] event pump ended by an exception: {}", error.what()));
      } catch (...) {
        write_line("[gui-ws] event pump ended by an unknown exception");
      }
      {
        std::lock_guard done(mutex_);
        running_ = false;
        interrupt_ = nullptr;
      }
      changed_.notify_all();
    });
  } catch (const std::system_error& error) {
    // Without this, wait_finished() would use up its timeout on a thread that does not exist.
    running_ = false;
    write_line(fmt::format("[gui-ws] could not start the event pump: {}", error.code().message()));
  }
}

bool Connection::finished() const {
  std::lock_guard lock(mutex_);
  return !running_;
}

bool Connection::wait_finished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return !running_; });
}

void EndingConnections::retire(std::shared_ptr<Connection> connection) {
  if (!connection) return;
  connection->stop();
  // Collected before the new one is added, so a connection that has already finished still stays
  // until a later pass.
  auto finished = take_finished();
  {
    std::lock_guard lock(mutex_);
    connections_.push_back(std::move(connection));
  }
  // Joined here, outside the lock: each has finished, so the join is at once.
  finished.clear();
}

std::vector<std::shared_ptr<Connection>> EndingConnections::take_finished() {
  std::lock_guard lock(mutex_);
  const auto ended = std::stable_partition(connections_.begin(), connections_.end(),
                                           [](const auto& held) { return !held->finished(); });
  // Moved out rather than copied, so the list keeps no reference and the caller's release may be
  // the last.
  std::vector<std::shared_ptr<Connection>> finished(std::make_move_iterator(ended),
                                                    std::make_move_iterator(connections_.end()));
  connections_.erase(ended, connections_.end());
  return finished;
}

bool EndingConnections::wait_all(std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<Connection>> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = connections_;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  for (const auto& connection : waiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // One deadline serves the whole list: with 500 ms, a first wait of 300 leaves 200 for the
    // next. The wait stands before `&& all`, so later connections are still checked after a
    // failure, with 0 ms once time is up.
    all = connection->wait_finished(std::max(left, std::chrono::milliseconds(0))) && all;
  }
  waiting.clear();
  take_finished();  // joined as the answer goes, outside the lock
  return all;
}

void EndingConnections::join_all() {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all = std::exchange(connections_, {});
  }
  // Has no time limit, and joins even a connection that others still hold.
  for (const auto& connection : all) connection->join();
}

int EndingConnections::running() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& held) { return !held->finished(); }));
}

}  // namespace vantorel::gui
