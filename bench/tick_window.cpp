// vantorel-tick-window: the real window (shell, page, commands, event pump) connected to a
// scripted broker holding the realistic account, for the tick-to-screen figures of
// tests/e2e/tick_figures.py. Besides the page's commands it answers two for the driver:
//   bench_quotes {rate, seconds}  sends `rate` quote updates a second over the account's 200
//                                 symbols for `seconds`; each quote's volume is its send time in
//                                 epoch microseconds. Answers {sent, seconds}.
//   bench_fill {index}            fills order `index` of the 300 and sends the order list; answers
//                                 the send time in epoch microseconds.
// Benchmarks only: never shipped, no configuration file, no secret store.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app.h"
#include "commands.h"
#include "debug.h"
#include "realistic_account.h"
#include "shell/window.h"
#include "support/scripted_broker.h"

namespace {

using namespace vantorel;
using namespace vantorel::gui;
using Clock = std::chrono::steady_clock;

std::int64_t epoch_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class NoCredentials final : public CredentialStore {
 public:
  Result<Credentials> load() override { return fail(Error::config("no secret store in the benchmark")); }
  Result<void> save(const std::string&, const std::optional<std::string>&) override {
    return fail(Error::config("no secret store in the benchmark"));
  }
};

struct Feed {
  vantorel::test::ScriptedConnection connection;
  std::mutex mutex;  // one driver command at a time
  std::vector<Order> orders = realistic::make_orders();
};

CommandResult send_quotes(Feed& feed, const Json& args) {
  const double rate = args.value("rate", 100.0);
  const double seconds = args.value("seconds", 5.0);
  if (!(rate > 0) || !(seconds > 0)) return tl::unexpected(std::string("rate and seconds must be positive"));
  std::lock_guard lock(feed.mutex);
  const auto count = static_cast<std::int64_t>(rate * seconds);
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(static_cast<double>(i) / rate)));
    const int s = static_cast<int>(i % realistic::kQuotes);
    const double move = static_cast<double>(i % 37) * 0.01;
    PriceQuote quote;
    quote.symbol = realistic::symbol_of(s);
    quote.bid = 10.0 + s + move;
    quote.ask = 10.02 + s + move;
    quote.last = 10.01 + s + move;
    const std::int64_t now = epoch_us();
    quote.timestamp = now / 1000;
    quote.volume = now;
    if (!feed.connection.stream->send(event::PriceUpdate{quote})) {
      return tl::unexpected(std::string("the stream is not running"));
    }
  }
  Json out = Json::object();
  out["sent"] = count;
  out["seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
  return out;
}

CommandResult send_fill(Feed& feed, const Json& args) {
  const auto index = args.value("index", 0);
  std::lock_guard lock(feed.mutex);
  if (index < 0 || index >= static_cast<int>(feed.orders.size())) {
    return tl::unexpected(std::string("no such order"));
  }
  Order& order = feed.orders[static_cast<std::size_t>(index)];
  const std::int64_t now = epoch_us();
  order.status = "FILLED";
  order.final_status = true;
  order.filled_quantity = order.quantity;
  order.remaining_quantity = 0.0;
  order.average_price = order.limit_price.value_or(10.0);
  order.transaction_time = fmt::format("2026-12-14T15:{:02}:{:02}.{:06}Z", (now / 60'000'000) % 60,
                                       (now / 1'000'000) % 60, now % 1'000'000);
  if (!feed.connection.stream->send(event::Orders{realistic::kAccountId, feed.orders})) {
    return tl::unexpected(std::string("the stream is not running"));
  }
  return Json(now);
}

int run() {
  auto feed = std::make_shared<Feed>();
  feed->connection.state = realistic::make_state();
  feed->connection.state.connected = true;
  feed->connection.state.status = "Connected";
  // The connect's refresh answers with the same account, so it replaces nothing.
  feed->connection.handle->orders = feed->orders;
  feed->connection.handle->positions = feed->connection.state.positions;

  GuiServices services;
  services.connectors.dxtrade = [feed](const Config&) -> Result<BrokerSession> {
    return feed->connection.session();
  };
  services.connectors.ibkr = services.connectors.dxtrade;
  services.credentials = std::make_shared<NoCredentials>();
  Config config;
  config.broker.broker_type = BrokerType::dxtrade;
  config.broker.base_url = "https://bench.invalid";
  auto gui = GuiState::create(config, std::move(services));

  return shell::run_window(
      [gui, feed](std::shared_ptr<EventSink> events, std::function<void()> close_window) {
        CommandTable table = make_command_table(gui, std::move(events), std::move(close_window));
        table.add({"bench_quotes", nullptr, [feed](const Json& args) { return send_quotes(*feed, args); }});
        table.add({"bench_fill", nullptr, [feed](const Json& args) { return send_fill(*feed, args); }});
        return table;
      },
      [gui] { close_journal(*gui, std::chrono::seconds(3)); });
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& error) {
    vantorel::write_line(fmt::format("vantorel-tick-window: {}", error.what()));
  }
  return 1;
}
