// The realistic account every benchmark measures against, so their figures can be compared: one
// account with 50 positions, 300 orders, 2,000 instruments and 200 quotes. Benchmarks only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "state.h"

namespace vantorel::realistic {

// Fills an empty AppState by applying events to it: account, metrics, instruments, positions,
// orders, then quotes. The records are computed from their index, with no clock and no random
// source, so every run starts from the same state. Symbols and instrument ids tie the parts
// together, so a change to one numbering has to be carried to the others. The order and instrument
// builders can also be called on their own.
constexpr const char* kAccountId = "ACC-1001";
constexpr int kPositions = 50;
constexpr int kOrders = 300;
constexpr int kInstruments = 2000;
constexpr int kQuotes = 200;

// Four digits keep the names the same length up to index 9999: 7 becomes SYM0007.
inline std::string symbol_of(int i) { return fmt::format("SYM{:04}", i); }

inline Order make_order(int i) {
  Order order;
  order.account = kAccountId;
  order.order_id = std::to_string(500000 + i);
  order.order_code = fmt::format("OC-{}", i);
  order.version = 3;
  // The product is unsigned and wraps at 32 bits, so it fits the eight hex digits: order 1 gets
  // c-9e3779b1 and order 2 gets c-3c6ef362. The multiplier is odd, so different indexes give
  // different ids.
  order.client_order_id = fmt::format("c-{:08x}", i * 2654435761u);
  order.action_code = "NEW";
  order.leg_count = 1;
  order.order_type = i % 3 == 0 ? "MARKET" : "LIMIT";
  order.instrument = symbol_of(i % kInstruments);
  // Every seventh order from 0 on is rejected, 43 of the 300; final_status must use the same test
  // so that the two agree.
  order.status = i % 7 == 0 ? "REJECTED" : "WORKING";
  order.final_status = i % 7 == 0;
  order.side = i % 2 ? "BUY" : "SELL";
  order.tif = "DAY";
  OrderLeg leg;
  leg.instrument = order.instrument;
  leg.position_effect = "OPENING";
  leg.price = 10.0 + i * 0.01;
  leg.leg_ratio = 1.0;
  leg.quantity = 100.0;
  leg.filled_quantity = 0.0;
  leg.remaining_quantity = 100.0;
  order.legs = std::vector<OrderLeg>{leg};
  order.issue_time = "2026-12-14T14:30:01Z";
  order.transaction_time = "2026-12-14T14:30:02Z";
  order.order_chain_id = std::to_string(900000 + i);
  order.quantity = 100.0;
  order.limit_price = leg.price;
  order.filled_quantity = 0.0;
  order.remaining_quantity = 100.0;
  order.time_in_force = "DAY";
  return order;
}

inline Instrument make_instrument(int i) {
  Instrument instrument;
  // Positions refer to instruments by this id, so the 1000 here and the one in make_state must
  // match.
  instrument.id = std::to_string(1000 + i);
  instrument.symbol = symbol_of(i);
  instrument.description = fmt::format("Company {} Incorporated", i);
  instrument.instrument_type = "STOCK";
  instrument.currency = "USD";
  instrument.currency_precision = 2;
  instrument.precision = 2;
  instrument.price_increment = 0.01;
  instrument.lot_size = 1.0;
  instrument.multiplier = 1.0;
  instrument.open = true;
  instrument.additional_fields = std::map<std::string, std::string>{
      {"VELOCITY_EASY_TO_BORROW", i % 2 ? "true" : "false"}, {"VISION_EASY_TO_BORROW", "true"}};
  return instrument;
}

inline std::vector<Instrument> make_instruments() {
  std::vector<Instrument> instruments;
  for (int i = 0; i < kInstruments; ++i) instruments.push_back(make_instrument(i));
  return instruments;
}

inline std::vector<Order> make_orders() {
  std::vector<Order> orders;
  for (int i = 0; i < kOrders; ++i) orders.push_back(make_order(i));
  return orders;
}

// One account with 50 positions, 300 orders, 2,000 instruments and 200 quotes.
inline AppState make_state() {
  AppState state;
  Account account;
  account.id = kAccountId;
  account.account_code = "DEMO1001";
  account.paper_money = true;
  account.currency = "USD";
  state.apply(event::Accounts{account, {account}});
  AccountMetrics metrics;
  metrics.equity = 101234.56;
  metrics.stock_buying_power = 404938.24;
  metrics.open_pl = -123.5;
  metrics.available_funds = 90000.0;
  state.apply(event::AccountMetrics{account.id, metrics});

  state.apply(event::Instruments{make_instruments()});

  std::vector<Position> positions;
  for (int i = 0; i < kPositions; ++i) {
    Position position;
    position.uid = fmt::format("pos-{}", i);
    position.account_id = account.id;
    // Takes every third instrument: position 49 has id 1147, which is SYM0147. That lies inside
    // the 200 quoted symbols, so every position has a quote.
    position.position_key = PositionKey{std::to_string(1000 + i * 3), fmt::format("PC{}", i)};
    // Odd positions are long 100 and even ones short 50, so the account holds both directions.
    position.quantity = i % 2 ? 100.0 : -50.0;
    position.cost = 1234.5;
    position.cost_basis = 12.345;
    position.open_cost = 1234.5;
    position.time = 1765722601000 + i;
    position.modified_time = 1765722602000 + i;
    position.take_profit = Json::parse(R"({"price":15.5,"type":"LIMIT"})");
    positions.push_back(std::move(position));
  }
  state.apply(event::Positions{account.id, std::move(positions)});
  state.apply(event::Orders{account.id, make_orders()});

  for (int i = 0; i < kQuotes; ++i) {
    // Filled by position, so the values must follow the order of PriceQuote's fields. Symbol 5
    // gets 15.00, 15.02 and 15.01.
    state.apply(event::PriceUpdate{
        PriceQuote{symbol_of(i), 10.0 + i, 10.02 + i, 10.01 + i, 1765722601000, 100000 + i}});
  }
  return state;
}

}  // namespace vantorel::realistic
