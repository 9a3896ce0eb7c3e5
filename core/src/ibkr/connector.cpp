/*
 * Opens a TWS session in four ordered steps and packs the result into a BrokerSession. One client
 * serves them all: it lists the accounts, fetches the snapshot, opens the long-lived subscriptions
 * and finally moves into the handle, which the streamer shares. A failure in the socket, accounts
 * or streams step ends the connect with an error, while a failed snapshot fetch only leaves that
 * part of the state unfilled. The live-account guard stands before the snapshot, so a refused
 * account has no positions or orders requested.
 */
#include "ibkr/connector.h"

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/convert.h"
#include "ibkr/fetch.h"
#include "ibkr/handle.h"
#include "ibkr/streamer.h"
#include "ibkr/tws/client.h"
#include "ibkr/tws/encode.h"

namespace vantorel::ibkr {

// fetch_add returns the value before the increment, so with the default base the first connect
// uses 2001 and the next 2002. A connect that fails has used up its number too.
std::atomic<std::int32_t> CLIENT_ID_OFFSET{0};

namespace {
constexpr const char* default_gateway_address = "127.0.0.1:4002";
constexpr std::int32_t default_client_id = 2001;
}  // namespace

// The match is on case-sensitive fragments of the failure text, so a change in the client's
// wording silently loses the hint. Each hint starts with a space and a dash because it is appended
// straight after the failure.
std::string connect_hint(const std::string& failure) {
  if (failure.find("fill whole buffer") != std::string::npos ||
      failure.find("connection reset") != std::string::npos) {
    return " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
           "failed). Check that TWS is running and API connections are enabled.";
  }
  if (failure.find("Connection refused") != std::string::npos ||
      failure.find("No connection") != std::string::npos) {
    return " \u2014 is TWS/Gateway running and accepting API connections?";
  }
  return "";
}

namespace {

// Waits once, for at most timing.request, as the whole list comes in a single message. An empty
// list is returned as a success; the caller turns it into an error.
Result<std::vector<std::string>> managed_accounts(tws::TwsClient& client, const IbkrTiming& timing) {
  auto failed = [](const std::string& why) {
    return fail(Error::config(fmt::format("Failed to get managed accounts: {}", why)));
  };
  auto subscription = client.request(tws::RouteKey{tws::RouteKey::Kind::ManagedAccounts},
                                     tws::encode_request_managed_accounts());
  if (!subscription) return failed(subscription.error());
  auto next = subscription->next(timing.request);
  if (next.status == tws::Subscription::Status::Ended) {
    return failed("the connection to TWS closed before the answer was complete");
  }
  if (next.status == tws::Subscription::Status::TimedOut) {
    return failed("timed out waiting for TWS to answer");
  }
  // Both statuses without a message have returned by now. std::get throws on any other message
  // type, so this relies on the route delivering ManagedAccounts alone.
  const auto& text = std::get<tws::ManagedAccounts>(*next.message).accounts;
  std::vector<std::string> accounts;
  std::string_view rest = text;
  while (true) {
    const auto comma = rest.find(',');
    const auto piece = rest.substr(0, comma);
    // Empty pieces are skipped, so "DU1,,DU2," gives DU1 and DU2.
    if (!piece.empty()) accounts.emplace_back(piece);
    // This must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return accounts;
}

Result<BrokerSession> connect_in_steps(const Config& config, const IbkrTiming& timing,
                                       ConnectSteps& steps) {
  steps.begin(connect_step::kSocket);
  const std::string address = config.broker.gateway_address.value_or(default_gateway_address);
  // The sum is made in 64 bits, so a configured id near the 32-bit limit does not overflow when
  // the offset is added.
  const std::int64_t client_id =
      std::int64_t{config.broker.client_id.value_or(default_client_id)} + CLIENT_ID_OFFSET.fetch_add(1);
  write_line(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));

  tws::ClientOptions options;
  options.handshake_timeout = timing.handshake;
  auto connected = tws::TwsClient::connect(address, client_id, options);
  if (!connected) {
    return fail(Error::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                          address, client_id, connected.error(),
                                          connect_hint(connected.error()))));
  }
  std::shared_ptr<tws::TwsClient> client = std::move(*connected);
  write_line(fmt::format("[ibkr] connected successfully (server_version={})", client->server_version()));

  steps.begin(connect_step::kAccounts);
  auto accounts = managed_accounts(*client, timing);
  if (!accounts) return fail(accounts.error());
  if (accounts->empty()) return fail(Error::config("No managed accounts returned by TWS"));

  // The first account stands unless the configured id equals a listed one exactly; an id that
  // matches none leaves the first selected.
  std::string selected = accounts->front();
  if (config.account.id) {
    for (const auto& account : *accounts) {
      if (account == *config.account.id) selected = account;
    }
  }

  AppState state;
  event::Accounts accounts_event;
  for (const auto& account : *accounts) accounts_event.available_accounts.push_back(account_from_ibkr(account));
  accounts_event.current_account = account_from_ibkr(selected);
  state.apply(std::move(accounts_event));

  // Comparing with optional(true) blocks an absent flag as well as a false one. With allow_live
  // off, "DU123" passes and "U123" is refused.
  if (!config.account.allow_live && state.current_account &&
      state.current_account->paper_money != std::optional<bool>(true)) {
    return fail(Error::live_account_guard(state.current_account->id, false));
  }

  steps.begin(connect_step::kSnapshot);
  auto positions = fetch_positions(*client, selected, timing);
  // The fetchers return an empty result both for no data and for a failure they have logged, so
  // the two look the same here and neither applies an event.
  if (!positions.empty()) state.apply(event::Positions{selected, std::move(positions)});
  auto orders = fetch_open_orders(*client, timing);
  if (!orders.empty()) state.apply(event::Orders{selected, std::move(orders)});
  if (auto metrics = fetch_account_summary(*client, selected, timing)) {
    state.apply(event::AccountMetrics{selected, *metrics});
  }

  steps.begin(connect_step::kStreams);
  auto order_updates = client->order_updates();
  if (!order_updates) {
    return fail(Error::config(fmt::format("Failed to start order update stream: {}", order_updates.error())));
  }
  // Checked before a request id is taken or anything is sent, so an old server gives a clear error
  // instead of an unanswered request.
  if (client->server_version() < tws::server_version::pnl) {
    return fail(Error::config(fmt::format("Failed to start P&L stream: server version {} has no P&L",
                                          client->server_version())));
  }
  // The same id goes into the route key, the request and its cancel message; the three must agree
  // for replies to be matched and the subscription to be cancelled.
  const auto pnl_request = client->take_request_id();
  auto pnl = client->request(tws::RouteKey{tws::RouteKey::Kind::RequestId, pnl_request},
                             tws::encode_request_pnl(pnl_request, selected, ""),
                             tws::encode_cancel_pnl(pnl_request));
  if (!pnl) return fail(Error::config(fmt::format("Failed to start P&L stream: {}", pnl.error())));

  // The market-data feed opens before the first market-data request can be made. Type 3 asks for
  // live data wherever the account has it and delayed data elsewhere; which one each symbol gets
  // arrives with its data.
  auto market_feed = client->market_data_feed();
  if (!market_feed) {
    return fail(Error::config(fmt::format("Failed to start market data stream: {}", market_feed.error())));
  }
  if (auto sent = client->send_market(tws::encode_request_market_data_type(3)); !sent) {
    return fail(Error::config(fmt::format("Failed to start market data stream: {}", sent.error())));
  }

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  // The client moves into the handle here, so every direct use of it has to come before this line.
  auto handle = std::make_shared<IbkrHandle>(std::move(client), selected, shutdown, timing);
  BrokerSession session;
  // Copied before the state is moved into the session; the streamer starts from these orders while
  // the session keeps its own.
  auto known_orders = state.orders;
  session.state = std::move(state);
  session.streamer = std::make_unique<IbkrStreamer>(std::move(*order_updates), std::move(*pnl),
                                                    std::move(*market_feed), handle,
                                                    std::move(known_orders));
  // Moved only after the streamer has taken its copy of the pointer; the other way round the
  // streamer would receive null.
  session.handle = std::move(handle);
  return session;
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const IbkrTiming& timing,
                              const ConnectProgress& progress) {
  ConnectSteps steps(progress);
  return steps.run([&] { return connect_in_steps(config, timing, steps); });
}

}  // namespace vantorel::ibkr
