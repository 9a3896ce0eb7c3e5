#include "ibkr/tws/encode.h"

#include <fmt/format.h>

#include "ibkr/tws/fields.h"
#include "ibkr/tws/framing.h"

namespace vantorel::ibkr::tws {

namespace sv = server_version;

Contract stock_contract(std::string symbol) {
  Contract contract;
  contract.symbol = std::move(symbol);
  contract.security_type = "STK";
  contract.exchange = "SMART";
  contract.currency = "USD";
  return contract;
}

std::string encode_handshake() {
  return "API" + std::string(1, '\0') +
         frame(fmt::format("v{}..{}", min_client_version, max_client_version));
}

std::string encode_start_api(int server_version, std::int64_t client_id) {
  FieldWriter w;
  w.integer(outgoing::start_api).integer(2).integer(client_id);
  if (server_version >= sv::optional_capabilities) w.empty();
  return w.body();
}

std::string encode_request_managed_accounts() {
  return FieldWriter().integer(outgoing::request_managed_accounts).integer(1).body();
}

std::string encode_request_positions() {
  return FieldWriter().integer(outgoing::request_positions).integer(1).body();
}

std::string encode_cancel_positions() {
  return FieldWriter().integer(outgoing::cancel_positions).integer(1).body();
}

std::string encode_request_all_open_orders() {
  return FieldWriter().integer(outgoing::request_all_open_orders).integer(1).body();
}

std::string encode_request_account_summary(std::int64_t request_id, std::string_view group,
                                           std::string_view tags) {
  return FieldWriter()
      .integer(outgoing::request_account_summary)
      .integer(1)
      .integer(request_id)
      .text(group)
      .text(tags)
      .body();
}

std::string encode_cancel_account_summary(std::int64_t request_id) {
  return FieldWriter().integer(outgoing::cancel_account_summary).integer(1).integer(request_id).body();
}

std::string encode_request_pnl(std::int64_t request_id, std::string_view account,
                               std::string_view model_code) {
  return FieldWriter()
      .integer(outgoing::request_pnl)
      .integer(request_id)
      .text(account)
      .text(model_code)
      .body();
}

std::string encode_cancel_pnl(std::int64_t request_id) {
  return FieldWriter().integer(outgoing::cancel_pnl).integer(request_id).body();
}

// The layout follows the protocol's reference client field for field; every field the caller does
// not set carries that client's default, so TWS sees the same order it would from any client.
std::string encode_place_order(int server_version, std::int64_t order_id, const Contract& contract,
                               const OrderRequest& order) {
  FieldWriter w;
  w.integer(outgoing::place_order);
  if (server_version < sv::order_container) w.integer(45);  // message version
  w.integer(order_id);
  // contract
  w.integer(contract.contract_id)
      .text(contract.symbol)
      .text(contract.security_type)
      .text(contract.last_trade_date)
      .number(contract.strike.value_or(0.0))
      .text(contract.right)
      .text(contract.multiplier)
      .text(contract.exchange)
      .text(contract.primary_exchange)
      .text(contract.currency)
      .text(contract.local_symbol)
      .text(contract.trading_class)
      .empty()   // security id type
      .empty();  // security id
  // main order fields
  w.text(order.action);
  if (server_version >= sv::fractional_positions) {
    w.number(order.total_quantity);
  } else {
    w.integer(static_cast<std::int64_t>(order.total_quantity));
  }
  w.text(order.order_type)
      .number(order.limit_price)
      .number(order.aux_price)
      .text(order.time_in_force)
      .empty()  // OCA group
      .text(order.account)
      .empty()       // open/close
      .integer(0)    // origin: customer
      .empty()       // order reference
      .boolean(true) // transmit
      .integer(0)    // parent id
      .boolean(false)  // block order
      .boolean(false)  // sweep to fill
      .integer(0)      // display size
      .integer(0)      // trigger method
      .boolean(false)  // outside regular trading hours
      .boolean(false); // hidden
  // (combo legs are sent only for BAG contracts)
  w.empty()                  // deprecated shares allocation
      .number(0.0)           // discretionary amount
      .empty()               // good after time
      .empty()               // good till date
      .empty()               // FA group
      .empty()               // FA method
      .empty();              // FA percentage
  if (server_version < sv::fa_profile_desupport) w.empty();  // FA profile
  if (server_version >= sv::models_support) w.empty();       // model code
  w.integer(0)        // short sale slot
      .empty()        // designated location
      .integer(-1)    // exempt code
      .integer(0)     // OCA type
      .empty()        // rule 80A
      .empty()        // settling firm
      .boolean(false) // all or none
      .empty()        // minimum quantity
      .empty()        // percent offset
      .boolean(false) // e-trade only
      .boolean(false) // firm quote only
      .empty()        // NBBO price cap
      .integer(0)     // auction strategy
      .empty()        // starting price
      .empty()        // stock reference price
      .empty()        // delta
      .empty()        // stock range lower
      .empty()        // stock range upper
      .boolean(false) // override percentage constraints
      .empty()        // volatility
      .empty()        // volatility type
      .empty()        // delta-neutral order type (none, so no delta-neutral block)
      .empty()        // delta-neutral aux price
      .boolean(false) // continuous update
      .empty()        // reference price type
      .empty()        // trail stop price
      .empty()        // trailing percent
      .empty()        // scale initial level size
      .empty()        // scale subsequent level size
      .empty()        // scale price increment (none, so no scale block)
      .empty()        // scale table
      .empty()        // active start time
      .empty()        // active stop time
      .empty()        // hedge type (none, so no hedge parameter)
      .boolean(false) // opt out of SMART routing
      .empty()        // clearing account
      .empty()        // clearing intent
      .boolean(false) // not held
      .boolean(false) // no delta-neutral contract
      .empty()        // algo strategy (none, so no algo parameters)
      .empty()        // algo id
      .boolean(false) // what-if
      .empty()        // miscellaneous options
      .boolean(false) // solicited
      .boolean(false) // randomize size
      .boolean(false);// randomize price
  if (server_version >= sv::pegged_to_benchmark) {
    w.integer(0)     // conditions
        .empty()     // adjusted order type
        .empty()     // trigger price
        .empty()     // limit price offset
        .empty()     // adjusted stop price
        .empty()     // adjusted stop limit price
        .empty()     // adjusted trailing amount
        .integer(0); // adjustable trailing unit
  }
  if (server_version >= sv::external_operator) w.empty();
  if (server_version >= sv::soft_dollar_tier) w.empty().empty();
  if (server_version >= sv::cash_quantity) w.empty();
  if (server_version >= sv::decision_maker) w.empty().empty();
  if (server_version >= sv::mifid_execution) w.empty().empty();
  if (server_version >= sv::auto_price_for_hedge) w.boolean(false);
  if (server_version >= sv::order_container) w.boolean(false);
  if (server_version >= sv::discretionary_peg) w.boolean(false);
  if (server_version >= sv::price_management_algo) w.empty();
  if (server_version >= sv::duration) w.empty();
  if (server_version >= sv::post_to_ats) w.empty();
  if (server_version >= sv::auto_cancel_parent) w.boolean(false);
  if (server_version >= sv::advanced_order_reject) w.empty();
  if (server_version >= sv::manual_order_time) w.empty();
  // (peg-best and peg-mid offsets are sent only for those order types and IBKRATS)
  return w.body();
}

std::string encode_cancel_order(int server_version, std::int64_t order_id) {
  FieldWriter w;
  w.integer(outgoing::cancel_order).integer(1).integer(order_id);
  if (server_version >= sv::manual_order_time) w.empty();  // manual cancel time
  return w.body();
}

std::string encode_request_matching_symbols(std::int64_t request_id, std::string_view pattern) {
  return FieldWriter()
      .integer(outgoing::request_matching_symbols)
      .integer(request_id)
      .text(pattern)
      .body();
}

std::string encode_request_contract_details(int server_version, std::int64_t request_id,
                                            const Contract& contract) {
  FieldWriter w;
  w.integer(outgoing::request_contract_data)
      .integer(8)
      .integer(request_id)
      .integer(contract.contract_id)
      .text(contract.symbol)
      .text(contract.security_type)
      .text(contract.last_trade_date)
      .number(contract.strike.value_or(0.0))
      .text(contract.right)
      .text(contract.multiplier)
      .text(contract.exchange)
      .text(contract.primary_exchange)
      .text(contract.currency)
      .text(contract.local_symbol)
      .text(contract.trading_class)
      .boolean(false)  // include expired
      .empty()         // security id type
      .empty();        // security id
  if (server_version >= sv::bond_issuer_id) w.empty();  // issuer id
  return w.body();
}

namespace {

// The contract fields the market-data requests share, from contract id to trading class.
void contract_fields(FieldWriter& w, const Contract& c, bool primary_exchange) {
  w.integer(c.contract_id)
      .text(c.symbol)
      .text(c.security_type)
      .text(c.last_trade_date)
      .number(c.strike.value_or(0.0))
      .text(c.right)
      .text(c.multiplier)
      .text(c.exchange);
  if (primary_exchange) w.text(c.primary_exchange);
  w.text(c.currency).text(c.local_symbol).text(c.trading_class);
}

}  // namespace

std::string encode_request_market_data_type(int type) {
  return FieldWriter().integer(outgoing::request_market_data_type).integer(1).integer(type).body();
}

std::string encode_request_market_data(int server_version, std::int64_t request_id,
                                       const Contract& contract) {
  FieldWriter w;
  w.integer(outgoing::request_market_data).integer(11).integer(request_id);
  contract_fields(w, contract, true);
  w.boolean(false)   // no delta-neutral contract (combo legs are sent only for BAG)
      .empty()       // generic tick list
      .boolean(false);  // snapshot
  if (server_version >= sv::market_data_smart_components) w.boolean(false);  // regulatory snapshot
  w.empty();  // market data options
  return w.body();
}

std::string encode_cancel_market_data(std::int64_t request_id) {
  return FieldWriter().integer(outgoing::cancel_market_data).integer(1).integer(request_id).body();
}

std::string encode_request_market_depth(int server_version, std::int64_t request_id,
                                        const Contract& contract, int rows, bool smart_depth) {
  FieldWriter w;
  w.integer(outgoing::request_market_depth).integer(5).integer(request_id);
  contract_fields(w, contract, server_version >= sv::depth_primary_exchange);
  w.integer(rows);
  if (server_version >= sv::smart_depth) w.boolean(smart_depth);
  w.empty();  // market depth options
  return w.body();
}

std::string encode_cancel_market_depth(int server_version, std::int64_t request_id,
                                       bool smart_depth) {
  FieldWriter w;
  w.integer(outgoing::cancel_market_depth).integer(1).integer(request_id);
  if (server_version >= sv::smart_depth) w.boolean(smart_depth);
  return w.body();
}

std::string encode_request_tick_by_tick(int server_version, std::int64_t request_id,
                                        const Contract& contract, std::string_view tick_type) {
  FieldWriter w;
  w.integer(outgoing::request_tick_by_tick).integer(request_id);
  contract_fields(w, contract, true);
  w.text(tick_type);
  if (server_version >= sv::tick_by_tick_ignore_size) {
    w.integer(0)         // number of ticks: 0 streams
        .boolean(false); // ignore size
  }
  return w.body();
}

std::string encode_cancel_tick_by_tick(std::int64_t request_id) {
  return FieldWriter().integer(outgoing::cancel_tick_by_tick).integer(request_id).body();
}

}  // namespace vantorel::ibkr::tws
