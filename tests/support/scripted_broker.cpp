/*
 * Plays a broker for tests: requests are logged as text and answered from preset values, while the
 * test itself pushes the events. Every request of ScriptedHandle passes through enter, which
 * records it, waits while the operation is held, and then throws, returns the preset error or lets
 * the method build its answer. Events sent to ScriptedStream before the start are queued;
 * ScriptedStreamer::start puts them into a new channel ahead of later ones. Handle and stream each
 * guard their state with their own mutex.
 */
#include "scripted_broker.h"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace vantorel::test {

namespace {
// An absent value is logged as "none", so the arguments keep their places in the text.
std::string opt(const std::optional<double>& value) {
  return value ? fmt::format("{}", *value) : "none";
}
std::string opt(const std::optional<std::string>& value) { return value ? *value : "none"; }
}  // namespace

// The error stays set and answers each later call of the operation until another replaces it. Set
// during a hold, it also reaches the waiting call, because enter looks it up after the wait.
void ScriptedHandle::fail(const std::string& operation, Error error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(operation, std::move(error));
}

void ScriptedHandle::throw_on(const std::string& operation, std::string message) {
  std::lock_guard lock(mutex_);
  throws_[operation] = std::move(message);
}

// Affects calls that have not yet passed the wait in enter; one already past it runs on.
void ScriptedHandle::hold(const std::string& operation) {
  std::lock_guard lock(mutex_);
  held_[operation] = true;
}

void ScriptedHandle::release(const std::string& operation) {
  {
    std::lock_guard lock(mutex_);
    held_[operation] = false;
  }
  // Wakes everyone, since held calls of different operations and wait_for_call share this
  // condition variable.
  changed_.notify_all();
}

// Compares operation names, not the logged text with arguments. The names are kept, so an earlier
// call satisfies the wait at once. A held call counts too, because enter records it before
// blocking.
bool ScriptedHandle::wait_for_call(const std::string& operation,
                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& called : operations_) {
      if (called == operation) return true;
    }
    return false;
  });
}

std::vector<std::string> ScriptedHandle::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<OrderRequest> ScriptedHandle::placed_orders() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

// The order matters: the call is recorded and announced first, so a test can see it arrive while
// it is held. A throw set for an operation wins over a failure set for it.
std::optional<Error> ScriptedHandle::enter(const std::string& operation, const std::string& call) {
  std::unique_lock lock(mutex_);
  calls_.push_back(call);
  operations_.push_back(operation);
  changed_.notify_all();
  // The wait gives up the mutex, so release and calls() work meanwhile. A name that was never held
  // is inserted as false and passes straight through.
  changed_.wait(lock, [&] { return !held_[operation]; });
  if (auto thrown = throws_.find(operation); thrown != throws_.end()) {
    throw std::runtime_error(thrown->second);
  }
  if (auto failure = failures_.find(operation); failure != failures_.end()) return failure->second;
  return std::nullopt;
}

// The order is stored before enter, so placed_orders() has it even when the call is held, fails or
// throws. The lock is dropped in between because enter takes it again. With concurrent calls the
// orders and the call texts may therefore be recorded in different sequences.
Result<std::string> ScriptedHandle::place_order(const OrderRequest& order) {
  {
    std::lock_guard lock(mutex_);
    placed_.push_back(order);
  }
  if (auto error =
          enter("place_order", fmt::format("place_order({}, {}, {}, {}, {}, {}, {}, {}, {})",
                                           order.symbol, word(order.side), word(order.type),
                                           order.quantity, opt(order.limit_price),
                                           opt(order.stop_price), word(order.time_in_force),
                                           opt(order.position_effect), opt(order.instrument_id)))) {
    // Qualified because the member function fail would otherwise hide the free one.
    return vantorel::fail(*error);
  }
  return answer_text;
}

Result<std::string> ScriptedHandle::cancel_order(const std::string& account_id,
                                                 const std::string& order_chain_id) {
  if (auto error = enter("cancel_order",
                         fmt::format("cancel_order({}, {})", account_id, order_chain_id))) {
    return vantorel::fail(*error);
  }
  return answer_text;
}

Result<std::string> ScriptedHandle::close_position(const std::string& position_code,
                                                   const std::string& symbol) {
  if (auto error = enter("close_position",
                         fmt::format("close_position({}, {})", position_code, symbol))) {
    return vantorel::fail(*error);
  }
  return answer_text;
}

Result<std::vector<SymbolSuggest>> ScriptedHandle::search_symbol(const std::string& query) {
  if (auto error = enter("search_symbol", fmt::format("search_symbol({})", query))) {
    return vantorel::fail(*error);
  }
  return suggestions;
}

Result<Instrument> ScriptedHandle::get_instrument_info(const std::string& symbol) {
  if (auto error = enter("get_instrument_info", fmt::format("get_instrument_info({})", symbol))) {
    return vantorel::fail(*error);
  }
  // Looked at only after enter, so a preset failure takes precedence over the missing instrument.
  if (!instrument_info) return vantorel::fail(Error::http("no such instrument"));
  return *instrument_info;
}

Result<void> ScriptedHandle::switch_account(const std::string& account_id) {
  if (auto error = enter("switch_account", fmt::format("switch_account({})", account_id))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  // Symbols A and B are logged as "subscribe_quotes(A, B)", an empty list as "subscribe_quotes()".
  if (auto error = enter("subscribe_quotes",
                         fmt::format("subscribe_quotes({})", fmt::join(symbols, ", ")))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::subscribe_depth(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove) {
  // Adding A and B while removing nothing is logged as "subscribe_depth([A, B], [])"; the brackets
  // keep the two lists apart.
  if (auto error = enter("subscribe_depth", fmt::format("subscribe_depth([{}], [{}])",
                                                        fmt::join(add, ", "), fmt::join(remove, ", ")))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                                   const std::vector<std::string>& remove) {
  if (auto error = enter("subscribe_timeandsale",
                         fmt::format("subscribe_timeandsale([{}], [{}])", fmt::join(add, ", "),
                                     fmt::join(remove, ", ")))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<std::vector<Position>> ScriptedHandle::get_positions() {
  if (auto error = enter("get_positions", "get_positions()")) return vantorel::fail(*error);
  // Unset falls back to the base class's answer, while a list set to empty is returned as an empty
  // list.
  if (!positions) return BrokerHandle::get_positions();
  return *positions;
}

Result<std::vector<Order>> ScriptedHandle::get_orders() {
  if (auto error = enter("get_orders", "get_orders()")) return vantorel::fail(*error);
  if (!orders) return BrokerHandle::get_orders();
  return *orders;
}

// The range is left out of the logged text and kept in history_from and history_to, where each
// call overwrites the last. It is stored before enter, so it can be read while the call is held.
Result<void> ScriptedHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  {
    std::lock_guard lock(mutex_);
    history_from = from_ms;
    history_to = to_ms;
  }
  if (auto error = enter("request_order_history", "request_order_history()")) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::request_short_locate(const std::string& symbol,
                                                  std::int64_t quantity,
                                                  const std::string& destination) {
  if (auto error = enter("request_short_locate", fmt::format("request_short_locate({}, {}, {})",
                                                             symbol, quantity, destination))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::accept_short_locate(const std::string& locate_id) {
  if (auto error = enter("accept_short_locate", fmt::format("accept_short_locate({})", locate_id))) {
    return vantorel::fail(*error);
  }
  return {};
}

Result<void> ScriptedHandle::decline_short_locate(const std::string& locate_id) {
  if (auto error =
          enter("decline_short_locate", fmt::format("decline_short_locate({})", locate_id))) {
    return vantorel::fail(*error);
  }
  return {};
}

// Can be held like the others, but a preset failure is dropped since there is no result to carry
// it.
void ScriptedHandle::disconnect() { enter("disconnect", "disconnect()"); }

// True before the start means only that the event was queued. After it the channel's sender
// decides, and a closed stream refuses everything. The mutex is held throughout, so events keep
// the order in which they were accepted.
bool ScriptedStream::send(BrokerEvent event) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (!started_) {
    before_start_.push_back(std::move(event));
    return true;
  }
  return sender_ && sender_->send(std::move(event));
}

// Leaves events queued before the start in place; a later start still delivers them but keeps no
// sender.
void ScriptedStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  sender_.reset();
}

bool ScriptedStream::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool ScriptedStream::receiver_alive() const {
  std::lock_guard lock(mutex_);
  // No channel exists yet, so the receiver counts as alive unless the stream was closed.
  if (!started_) return !closed_;
  return sender_ && sender_->receiver_alive();
}

// Polls every 5 ms. The state is checked before the deadline, so a zero timeout still reports a
// stream that has started.
bool ScriptedStream::wait_started(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!started()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Also true once close() was called, because receiver_alive is false without a sender.
bool ScriptedStream::wait_receiver_gone(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (receiver_alive()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

Result<EventStream> ScriptedStreamer::start() {
  std::lock_guard lock(stream_->mutex_);
  // Checked before anything changes: the queue survives and the stream stays unstarted, so a later
  // start can still succeed.
  if (stream_->fail_start) return vantorel::fail(Error::websocket("scripted start failure"));
  auto [sender, receiver] = make_channel<BrokerEvent>();
  // The stream's mutex is held from here until started_ is set, so a concurrent send cannot slip
  // in ahead of the queued events.
  for (auto& event : stream_->before_start_) sender.send(std::move(event));
  stream_->before_start_.clear();
  // For a stream closed earlier the local sender is not kept and goes away on return.
  if (!stream_->closed_) stream_->sender_.emplace(std::move(sender));
  stream_->started_ = true;
  // The test itself is the producer; the thread only stands for the connector's. Interrupted, the
  // stream ends as a connector's does.
  return EventStream{std::move(receiver), std::thread([] {}),
                     [stream = stream_] { stream->close(); }};
}

BrokerSession ScriptedConnection::session() const {
  // Each call makes a new streamer over the connection's stream, so the test keeps its own end for
  // sending.
  return BrokerSession{state, handle, std::make_unique<ScriptedStreamer>(stream)};
}

}  // namespace vantorel::test
