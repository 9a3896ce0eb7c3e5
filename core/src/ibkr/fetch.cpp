/*
 * Runs three one-shot queries against TWS and gathers their streamed rows into positions, orders
 * and account metrics. Each sends its request, then reads the subscription until the matching end
 * marker, under one deadline fixed at the start so that a slow trickle of rows cannot stretch the
 * wait. An unfinished answer is discarded whole for positions and orders, but the summary keeps
 * the rows it has. No function returns an error: the caller sees an empty result.
 */
#include "ibkr/fetch.h"

#include <charconv>
#include <map>

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/convert.h"
#include "ibkr/tws/encode.h"

namespace vantorel::ibkr {

using tws::RouteKey;
using tws::Subscription;

// The pieces join into one comma-separated string, so each line but the last must end in a comma;
// without the one after SMA, TWS would be asked for "SMAInitMarginReq". UnrealizedPnL and
// RealizedPnL, which metrics_from_summary reads, are not named here and come with the ledger rows.
const char* const account_summary_tags =
    "AccountType,NetLiquidation,TotalCashValue,SettledCash,AccruedCash,BuyingPower,"
    "EquityWithLoanValue,PreviousEquityWithLoanValue,GrossPositionValue,RegTEquity,RegTMargin,SMA,"
    "InitMarginReq,MaintMarginReq,AvailableFunds,ExcessLiquidity,Cushion,FullInitMarginReq,"
    "FullMaintMarginReq,FullAvailableFunds,FullExcessLiquidity,LookAheadNextChange,"
    "LookAheadInitMarginReq,LookAheadMaintMarginReq,LookAheadAvailableFunds,"
    "LookAheadExcessLiquidity,HighestSeverity,DayTradesRemaining,Leverage,$LEDGER:ALL";

namespace {

// Meant for statuses other than Received; whatever is not Ended reads as a time-out.
std::string unfinished(Subscription::Status status) {
  return status == Subscription::Status::Ended
             ? "the connection to TWS closed before the answer was complete"
             : "timed out waiting for TWS to answer";
}

}  // namespace

std::vector<Position> fetch_positions(tws::TwsClient& client, const std::string& account,
                                      const IbkrTiming& timing) {
  // Logs the reason and yields the empty list, so every early return below is one expression.
  auto failed = [](const std::string& why) {
    write_line(fmt::format("[ibkr] failed to fetch positions: {}", why));
    return std::vector<Position>{};
  };
  auto subscription = client.request(RouteKey{RouteKey::Kind::Positions},
                                     tws::encode_request_positions(), tws::encode_cancel_positions());
  if (!subscription) return failed(subscription.error());
  std::vector<Position> positions;
  const auto deadline = std::chrono::steady_clock::now() + timing.request;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the remainder is negative, so it is clamped to a zero wait.
    auto next = subscription->next(std::max(left, std::chrono::milliseconds(0)));
    // Rows gathered so far are dropped, because a partial list would look like a complete one.
    if (next.status != Subscription::Status::Received) return failed(unfinished(next.status));
    if (std::holds_alternative<tws::PositionEnd>(*next.message)) break;
    if (auto* row = std::get_if<tws::PositionRow>(&*next.message)) {
      // The request names no account, so rows of the others are filtered out here. A row with size
      // 0 is a closed position and is skipped.
      if (row->account == account && row->position != 0) positions.push_back(position_from_ibkr(*row));
    }
  }
  return positions;
}

std::vector<Order> fetch_open_orders(tws::TwsClient& client, const IbkrTiming& timing) {
  auto failed = [](const std::string& why) {
    write_line(fmt::format("[ibkr] failed to fetch open orders: {}", why));
    return std::vector<Order>{};
  };
  auto subscription = client.request(RouteKey{RouteKey::Kind::OpenOrders},
                                     tws::encode_request_all_open_orders());
  if (!subscription) return failed(subscription.error());
  std::map<std::int64_t, tws::OrderStatus> statuses;
  std::vector<Order> orders;
  const auto deadline = std::chrono::steady_clock::now() + timing.request;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto next = subscription->next(std::max(left, std::chrono::milliseconds(0)));
    if (next.status != Subscription::Status::Received) return failed(unfinished(next.status));
    auto& message = *next.message;
    if (std::holds_alternative<tws::OpenOrderEnd>(message)) break;
    if (auto* status = std::get_if<tws::OrderStatus>(&message)) {
      // A later status for the same order replaces the earlier one. std::move is only a cast, so
      // the id is still intact when it is used as the key.
      statuses[status->order_id] = std::move(*status);
    } else if (auto* open = std::get_if<tws::OpenOrder>(&message)) {
      auto it = statuses.find(open->order_id);
      // An order takes the latest status already received for its id; with none, the null pointer
      // makes order_from_ibkr use the order's own status word.
      orders.push_back(order_from_ibkr(*open, it == statuses.end() ? nullptr : &it->second));
    }
  }
  return orders;
}

// Returns nothing when the request fails or no numeric row arrives for the account.
std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    const std::string& account,
                                                    const IbkrTiming& timing) {
  const auto request_id = client.take_request_id();
  auto subscription = client.request(
      RouteKey{RouteKey::Kind::RequestId, request_id},
      tws::encode_request_account_summary(request_id, "All", account_summary_tags),
      tws::encode_cancel_account_summary(request_id));
  if (!subscription) return std::nullopt;
  std::map<std::string, double> values;
  const auto deadline = std::chrono::steady_clock::now() + timing.request;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto next = subscription->next(std::max(left, std::chrono::milliseconds(0)));
    if (next.status != Subscription::Status::Received) {
      // What came before the end is still this account's latest figures.
      if (debug_enabled()) write_line("[ibkr] account summary: " + unfinished(next.status));
      break;
    }
    if (std::holds_alternative<tws::AccountSummaryEnd>(*next.message)) break;
    auto* row = std::get_if<tws::AccountSummaryRow>(&*next.message);
    if (!row || row->account != account) continue;
    double value = 0;
    const char* begin = row->value.data();
    const char* end = begin + row->value.size();
    // std::from_chars rejects a leading plus sign, so "+12.5" has to be read from its second
    // character.
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Only a value that is a number to its last character is kept. This drops text rows such as
    // AccountType as well as empty values, and a tag that comes again overwrites its earlier
    // figure.
    if (begin != end && ec == std::errc() && ptr == end) values[row->tag] = value;
  }
  return metrics_from_summary(values);
}

}  // namespace vantorel::ibkr
