// A broker the test drives: ScriptedHandle answers every BrokerHandle operation from a script and
// records the calls; ScriptedStream is the push side, into which the test sends BrokerEvents by
// hand once the application has started the streamer. Both are safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "state.h"

namespace vantorel::test {

class ScriptedHandle final : public BrokerHandle {
 public:
  // ---- the script (set before the calls) ----
  // An operation named here fails with the error instead of answering.
  void fail(const std::string& operation, Error error);
  // An operation named here throws std::runtime_error(message).
  void throw_on(const std::string& operation, std::string message);
  // An operation named here waits until release(operation) before it answers.
  void hold(const std::string& operation);
  void release(const std::string& operation);
  // True once `operation` has been called (and, when held, is waiting) within the time.
  bool wait_for_call(const std::string& operation, std::chrono::milliseconds timeout);

  std::string answer_text = "OK";
  std::vector<SymbolSuggest> suggestions;
  std::optional<Instrument> instrument_info;  // absent: get_instrument_info fails with Http
  std::optional<std::vector<Position>> positions;  // absent: the interface's default
  std::optional<std::vector<Order>> orders;
  bool pulls_lists = true;  // false: answers like a push-only connector (DXtrade)

  // ---- what was called ----
  // "operation(arg, arg, ...)" in call order; place_order calls are also in placed_orders().
  std::vector<std::string> calls() const;
  std::vector<OrderRequest> placed_orders() const;
  std::int64_t history_from = 0;
  std::int64_t history_to = 0;

  // ---- BrokerHandle ----
  Result<std::string> place_order(const OrderRequest& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_chain_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Result<void> switch_account(const std::string& account_id) override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  Result<void> subscribe_depth(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override;
  Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  bool pulls_positions_and_orders() const override { return pulls_lists; }
  std::string broker_name() const override { return "scripted"; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                    const std::string& destination) override;
  Result<void> accept_short_locate(const std::string& locate_id) override;
  Result<void> decline_short_locate(const std::string& locate_id) override;
  void disconnect() override;

 private:
  // Records the call, waits when held, throws when scripted; the scripted error if any.
  std::optional<Error> enter(const std::string& operation, const std::string& call);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<std::string> operations_;
  std::vector<OrderRequest> placed_;
  std::map<std::string, Error> failures_;
  std::map<std::string, std::string> throws_;
  std::map<std::string, bool> held_;
};

// The push side of one scripted connection.
class ScriptedStream {
 public:
  // Queues the event (events sent before start are delivered once the streamer starts); false
  // (and the event dropped) once the receiver is gone or the stream was closed.
  bool send(BrokerEvent event);
  // Ends the stream as a producer thread that ends would (also before start).
  void close();
  bool started() const;
  // Waits until the application started the streamer; true when it did within the time.
  bool wait_started(std::chrono::milliseconds timeout) const;
  // True while the application holds (or, not started yet, will hold) the receiving side.
  bool receiver_alive() const;
  // Waits until the receiving side is gone; true when it went within the time.
  bool wait_receiver_gone(std::chrono::milliseconds timeout) const;

  bool fail_start = false;

 private:
  friend class ScriptedStreamer;
  mutable std::mutex mutex_;
  std::optional<Sender<BrokerEvent>> sender_;
  std::vector<BrokerEvent> before_start_;
  bool started_ = false;
  bool closed_ = false;
};

class ScriptedStreamer final : public BrokerStreamer {
 public:
  explicit ScriptedStreamer(std::shared_ptr<ScriptedStream> stream) : stream_(std::move(stream)) {}
  Result<EventStream> start() override;

 private:
  std::shared_ptr<ScriptedStream> stream_;
};

// One connection: its handle, its stream, and the session a connector hands out.
struct ScriptedConnection {
  std::shared_ptr<ScriptedHandle> handle = std::make_shared<ScriptedHandle>();
  std::shared_ptr<ScriptedStream> stream = std::make_shared<ScriptedStream>();
  AppState state;

  BrokerSession session() const;
};

}  // namespace vantorel::test
