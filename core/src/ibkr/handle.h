// IbkrHandle: the IBKR connector's BrokerHandle. Shared by the command layer and the stream
// threads (the producer and the three it starts); every operation may run on any thread at once.
// The client slot is locked only while a reference is copied out or removed, the current account
// only while it is copied; no lock is held across a TWS request.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "broker.h"
#include "ibkr/market_data.h"
#include "ibkr/timing.h"
#include "ibkr/tws/client.h"

namespace vantorel::ibkr {

class IbkrHandle final : public BrokerHandle {
 public:
  IbkrHandle(std::shared_ptr<tws::TwsClient> client, std::string account,
             std::shared_ptr<std::atomic<bool>> shutdown, IbkrTiming timing = {});

  // The client, or Config "IBKR client disconnected" once disconnect() has run.
  Result<std::shared_ptr<tws::TwsClient>> client() const;
  std::string current_account() const;
  const std::shared_ptr<std::atomic<bool>>& shutdown_flag() const { return shutdown_; }
  const IbkrTiming& timing() const { return timing_; }
  const std::shared_ptr<MarketData>& market_data() const { return market_data_; }

  // "Order {id} submitted" once the order is sent; the stop types fail before any contact with
  // TWS.
  Result<std::string> place_order(const OrderRequest& order) override;
  // Waits for TWS to confirm ("Order {id} cancelled") or refuse ("Failed to cancel order: {TWS's
  // text}"); after timing.cancel_wait of silence, or when the connection ends, the request counts
  // as sent and the order stream tells the outcome.
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_chain_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  Result<void> switch_account(const std::string& account_id) override;
  // Top of book for each symbol; the quote lines are the most recently wanted symbols
  // (market_data.h). Success once the requests are sent; the data and any refusal come later.
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  // first: symbols whose level 2 starts, second: symbols whose level 2 stops (DXtrade's roles).
  Result<void> subscribe_depth(const std::vector<std::string>& first,
                               const std::vector<std::string>& second) override;
  // Time & sales from tick-by-tick prints; first / second as for subscribe_depth.
  Result<void> subscribe_timeandsale(const std::vector<std::string>& first,
                                     const std::vector<std::string>& second) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  bool pulls_positions_and_orders() const override { return true; }
  std::string broker_name() const override { return "ibkr"; }
  void disconnect() override;

 private:
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::TwsClient> client_;
  mutable std::shared_mutex account_mutex_;
  std::string account_;
  std::shared_ptr<std::atomic<bool>> shutdown_;
  IbkrTiming timing_;
  std::shared_ptr<MarketData> market_data_;
};

// The signed 32-bit order id of an order chain id ("+15" is 15); nothing when it is not one.
std::optional<std::int32_t> parse_order_id(std::string_view text);

}  // namespace vantorel::ibkr
