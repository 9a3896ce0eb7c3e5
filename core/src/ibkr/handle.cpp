/*
 * Turns broker operations into requests on the shared TWS client, and TWS's answers into results
 * or Config errors. An operation that needs TWS copies the client reference out under its lock, so
 * once disconnect() has emptied the slot it fails there without contact. Cancels, symbol searches
 * and contract lookups then read the replies filed under their own order or request id until an
 * answer, an end or a time limit. Positions and orders go through the snapshot fetchers with the
 * handle's timing, and market data through the MarketData object, which is handed the client on
 * each call.
 */
#include "ibkr/handle.h"

#include <charconv>

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/convert.h"
#include "ibkr/fetch.h"
#include "ibkr/tws/encode.h"

namespace vantorel::ibkr {

using tws::RouteKey;
using tws::Subscription;

// The shutdown flag is shared with the caller, and disconnect() stores true in it. MarketData gets
// the tick-by-tick spacing from the timing; its other limits keep their defaults.
IbkrHandle::IbkrHandle(std::shared_ptr<tws::TwsClient> client, std::string account,
                       std::shared_ptr<std::atomic<bool>> shutdown, IbkrTiming timing)
    : client_(std::move(client)),
      account_(std::move(account)),
      shutdown_(std::move(shutdown)),
      timing_(timing),
      market_data_(std::make_shared<MarketData>(
          MarketDataLimits{.tick_by_tick_spacing = timing.tick_by_tick_spacing})) {}

// The returned copy keeps the client alive even if disconnect() runs straight afterwards. The
// price is that a caller holding it also delays the close, which is why the waiting operations
// reset theirs before they wait.
Result<std::shared_ptr<tws::TwsClient>> IbkrHandle::client() const {
  std::lock_guard lock(client_mutex_);
  if (!client_) return fail(Error::config("IBKR client disconnected"));
  return client_;
}

// Returned by value: a reference would be read after the lock is gone, while switch_account may be
// assigning the string.
std::string IbkrHandle::current_account() const {
  std::shared_lock lock(account_mutex_);
  return account_;
}

// Whatever can be refused locally is refused before an order id is taken. Success means that the
// send reported no error; TWS's acceptance or refusal is not waited for here.
Result<std::string> IbkrHandle::place_order(const OrderRequest& request) {
  // The stop price, position effect and instrument id have no part in what is sent to TWS.
  tws::OrderRequest order;
  switch (request.type) {
    case OrderType::Market:
      order.order_type = "MKT";
      break;
    case OrderType::Limit:
      if (!request.limit_price) {
        return fail(Error::config("Limit price required for LIMIT orders"));
      }
      order.order_type = "LMT";
      order.limit_price = request.limit_price;
      break;
    case OrderType::StopMarket:
    case OrderType::StopLimit:
      return fail(Error::config(fmt::format("Unsupported order type: {}", word(request.type))));
  }
  order.action = word(request.side);
  order.total_quantity = request.quantity;
  // TWS takes DAY, GTC and IOC from us; a fill-or-kill goes as a DAY order.
  order.time_in_force = request.time_in_force == TimeInForce::Fok
                            ? std::string("DAY")
                            : std::string(word(request.time_in_force));
  // Read once, so an account switch from another thread after this point does not move this order.
  order.account = current_account();

  auto client = this->client();
  if (!client) return fail(client.error());
  // The id is used up even when the send below fails; a second attempt takes a new one.
  const auto order_id = (*client)->take_order_id();
  const auto body = tws::encode_place_order((*client)->server_version(), order_id,
                                            tws::stock_contract(request.symbol), order);
  if (auto sent = (*client)->send(body); !sent) {
    return fail(Error::config(fmt::format("Failed to place order: {}", sent.error())));
  }
  return fmt::format("Order {} submitted", order_id);
}

// The whole text must be a number: "15" and "+15" give 15 and "-3" gives -3, while "", "+", " 15",
// "15x" and 2147483648 (one above the range) give nothing. std::from_chars takes a minus sign but
// no plus, so the plus is stepped over by hand.
std::optional<std::int32_t> parse_order_id(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') {
    ++begin;
    // Without this check "+-5" would be read as -5 once the plus is skipped.
    if (begin != end && (*begin == '-' || *begin == '+')) return std::nullopt;
  }
  std::int32_t id = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, id);
  // ptr short of the end means that characters were left over, as the "x" of "15x".
  if (begin == end || ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

namespace {

// Notices that say nothing about whether a request failed: warnings, order messages, and 202
// ("Order Canceled"), which follows the Cancelled status and may reach the next cancel of the same
// id.
bool notice_only(std::int64_t code) {
  return code == 202 || code == 399 || (code >= 2100 && code < 2200);
}

}  // namespace

// Sends the cancel and listens under the order's own id, so status messages and notices for that
// order arrive on this subscription. The account id plays no part, and a malformed order id fails
// before the client is looked up.
Result<std::string> IbkrHandle::cancel_order(const std::string& /*account_id*/,
                                             const std::string& order_chain_id) {
  const auto order_id = parse_order_id(order_chain_id);
  if (!order_id) return fail(Error::config(fmt::format("Invalid order ID: {}", order_chain_id)));
  auto client = this->client();
  if (!client) return fail(client.error());
  auto subscription = (*client)->request(
      RouteKey{RouteKey::Kind::OrderId, *order_id},
      tws::encode_cancel_order((*client)->server_version(), *order_id));
  client->reset();  // a disconnect meanwhile must be able to close the connection
  if (!subscription) {
    return fail(Error::config(fmt::format("Failed to cancel order: {}", subscription.error())));
  }
  const std::string cancelled = fmt::format("Order {} cancelled", *order_id);
  // Fixed once, before the loop: messages that settle nothing use up the wait instead of
  // restarting it. With a wait of 3 s, a message after 2 s leaves 1 s for the next one.
  const auto deadline = std::chrono::steady_clock::now() + timing_.cancel_wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder turns negative when the deadline passes while a message is being handled; the
    // clamp keeps the wait at zero or more.
    auto next = subscription->next(std::max(left, std::chrono::milliseconds(0)));
    if (next.status == Subscription::Status::Ended) return cancelled;
    if (next.status == Subscription::Status::TimedOut) {
      if (debug_enabled()) {
        write_line(fmt::format("[ibkr] cancel of order {}: no answer from TWS, request sent", *order_id));
      }
      return cancelled;
    }
    auto& message = *next.message;
    // Any other status, such as PendingCancel, leaves the outcome open and the loop reads on.
    if (auto* status = std::get_if<tws::OrderStatus>(&message)) {
      if (status->status == "Cancelled" || status->status == "ApiCancelled") return cancelled;
    } else if (auto* notice = std::get_if<tws::ErrorNotice>(&message)) {
      // An unknown or already finished order: TWS refused, and saying "cancelled" would be wrong.
      if (!notice_only(notice->code)) {
        return fail(Error::config(fmt::format("Failed to cancel order: {}", notice->message)));
      }
    }
  }
}

// Sends nothing and fails whatever the arguments; the error text names the operation to use.
Result<std::string> IbkrHandle::close_position(const std::string& /*position_code*/,
                                               const std::string& symbol) {
  return fail(Error::config(fmt::format("Use close_symbol_position for {} instead", symbol)));
}

// The matches arrive in a single reply, so one wait is enough and the first message decides the
// result. The server version is checked before a request id is taken.
Result<std::vector<SymbolSuggest>> IbkrHandle::search_symbol(const std::string& query) {
  auto failed = [](const std::string& why) {
    return fail(Error::config(fmt::format("Symbol search failed: {}", why)));
  };
  auto client = this->client();
  if (!client) return fail(client.error());
  if ((*client)->server_version() < tws::server_version::matching_symbols) {
    return failed(fmt::format("server version {} has no symbol search", (*client)->server_version()));
  }
  const auto request_id = (*client)->take_request_id();
  auto subscription =
      (*client)->request(RouteKey{RouteKey::Kind::RequestId, request_id},
                         tws::encode_request_matching_symbols(request_id, query));
  client->reset();
  if (!subscription) return failed(subscription.error());
  auto next = subscription->next(timing_.request);
  if (next.status == Subscription::Status::Ended) return std::vector<SymbolSuggest>{};
  if (next.status == Subscription::Status::TimedOut) return failed("timed out waiting for TWS to answer");
  if (auto* samples = std::get_if<tws::SymbolSamples>(&*next.message)) {
    std::vector<SymbolSuggest> out;
    out.reserve(samples->descriptions.size());
    for (const auto& description : samples->descriptions) out.push_back(suggest_from_ibkr(description));
    return out;
  }
  if (auto* notice = std::get_if<tws::ErrorNotice>(&*next.message)) return failed(notice->message);
  return failed("unexpected reply from TWS");
}

namespace {
// TWS's notice for a contract it has no definition of.
constexpr std::int64_t no_security_definition_code = 200;
}  // namespace

// TWS may send several contracts for one symbol, followed by an end marker. The first is kept, the
// rest are read and dropped, and the loop stops at the marker, at a refusal or at the deadline.
Result<Instrument> IbkrHandle::get_instrument_info(const std::string& symbol) {
  auto failed = [](const std::string& why) {
    return fail(Error::config(fmt::format("Contract details failed: {}", why)));
  };
  auto client = this->client();
  if (!client) return fail(client.error());
  const auto request_id = (*client)->take_request_id();
  auto subscription = (*client)->request(
      RouteKey{RouteKey::Kind::RequestId, request_id},
      tws::encode_request_contract_details((*client)->server_version(), request_id,
                                           tws::stock_contract(symbol)));
  client->reset();
  if (!subscription) return failed(subscription.error());
  std::optional<tws::ContractDetails> first;
  const auto deadline = std::chrono::steady_clock::now() + timing_.request;
  for (bool done = false; !done;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto next = subscription->next(std::max(left, std::chrono::milliseconds(0)));
    switch (next.status) {
      case Subscription::Status::Ended:
        // With a contract already in hand, a missing end marker does no harm, since later rows
        // would be dropped anyway. The same holds for the time limit below.
        if (!first) return failed("the connection to TWS closed before the answer was complete");
        done = true;
        break;
      case Subscription::Status::TimedOut:
        if (!first) return failed("timed out waiting for TWS to answer");
        done = true;
        break;
      case Subscription::Status::Received: {
        auto& message = *next.message;
        if (auto* details = std::get_if<tws::ContractDetails>(&message)) {
          if (!first) first = std::move(*details);
        } else if (std::holds_alternative<tws::ContractDetailsEnd>(message)) {
          done = true;
        } else if (auto* notice = std::get_if<tws::ErrorNotice>(&message)) {
          // This code is an answer, not a failure: the loop ends without a contract and the caller
          // gets "No contract found for ..." instead of "Contract details failed".
          if (notice->code == no_security_definition_code) {
            done = true;
          } else if (!notice_only(notice->code)) {
            return failed(notice->message);
          }
        }
        break;
      }
    }
  }
  // Reached empty-handed after the end marker or the no-definition notice; the other ways out have
  // returned their own error.
  if (!first) return fail(Error::config(fmt::format("No contract found for {}", symbol)));
  return instrument_from_ibkr(*first);
}

// The id is stored as given, without asking TWS whether it exists. Later orders and position reads
// use it.
Result<void> IbkrHandle::switch_account(const std::string& account_id) {
  std::unique_lock lock(account_mutex_);
  account_ = account_id;
  return {};
}

Result<void> IbkrHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  auto client = this->client();
  if (!client) return fail(client.error());
  // The local reference keeps the client alive for the length of this call.
  return market_data_->subscribe_quotes(**client, symbols);
}

Result<void> IbkrHandle::subscribe_depth(const std::vector<std::string>& first,
                                         const std::vector<std::string>& second) {
  auto client = this->client();
  if (!client) return fail(client.error());
  return market_data_->subscribe_depth(**client, first, second);
}

Result<void> IbkrHandle::subscribe_timeandsale(const std::vector<std::string>& first,
                                               const std::vector<std::string>& second) {
  auto client = this->client();
  if (!client) return fail(client.error());
  return market_data_->subscribe_prints(**client, first, second);
}

// Fails when there is no client. A failed fetch comes back as an empty list, so an empty result
// does not prove that the account is flat.
Result<std::vector<Position>> IbkrHandle::get_positions() {
  auto client = this->client();
  if (!client) return fail(client.error());
  return fetch_positions(**client, current_account(), timing_);
}

// No account is passed on, so switch_account does not change what this returns.
Result<std::vector<Order>> IbkrHandle::get_orders() {
  auto client = this->client();
  if (!client) return fail(client.error());
  return fetch_open_orders(**client, timing_);
}

// May be called again: the second call finds the slot empty and changes nothing. Operations still
// holding a copy of the client keep it alive until they let go.
void IbkrHandle::disconnect() {
  write_line("[ibkr] disconnect: setting shutdown flag");
  // Set before the slot is emptied, so a thread that gets "client disconnected" from client() can
  // already see the flag as true.
  shutdown_->store(true);
  std::shared_ptr<tws::TwsClient> dropped;
  {
    std::lock_guard lock(client_mutex_);
    // Moved out, not destroyed, under the lock; other threads calling client() would otherwise
    // wait for the connection to close.
    dropped = std::move(client_);
    client_.reset();
  }
  if (dropped) {
    write_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
  } else {
    write_line("[ibkr] disconnect: client already gone");
  }
  // The reference is released here, outside the lock: when it is the last one, closing the
  // connection waits for the reader thread.
}

}  // namespace vantorel::ibkr
