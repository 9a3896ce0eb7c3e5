// The field tables of the records in types.h that have a JSON form: for each field its JSON key,
// its member, the rule it is read with, its name in diagnostics and where it is used. The records'
// to_json and from_json (record_fields.cpp) and their debug notation (debug_notation.cpp) are all
// made from these, so a field is added, renamed or moved in one line. Kept out of types.h because
// the tables cost every file that sees them compile time. Constant tables; safe from any thread.
#pragma once

#include "types.h"
#include "util/json_record.h"

namespace vantorel::record_fields {

using json_read::kReadOnly;
using json_read::kWrittenIfPresent;
using json_read::NanAsNone;
using json_read::record_table;
using json_read::RecordField;
using json_read::StringOrNumber;

// Each entry names its member by pointer, so renaming a member without changing its entry fails to
// compile, while the JSON key is plain text that the compiler cannot check. id matters beyond
// display: AppState::apply matches events to the current account and looks up cached metrics by
// it.
inline constexpr auto kAccount = record_table(
    "Account",
    RecordField<&Account::id>{"id", "id"},
    RecordField<&Account::account_code>{"accountCode", "account_code"},
    RecordField<&Account::paper_money>{"paperMoney", "paper_money"},
    RecordField<&Account::cash_type>{"cashType", "cash_type"},
    RecordField<&Account::trade_asset_types>{"tradeAssetTypes", "trade_asset_types"},
    RecordField<&Account::currency>{"currency", "currency"});

// The record carries no account id. Its owner is known from the event that brings it, and AppState
// keeps that link as the key of metrics_by_account. A new figure needs no change in
// AppState::apply, which copies and moves the record whole.
inline constexpr auto kAccountMetrics = record_table(
    "AccountMetrics",
    RecordField<&AccountMetrics::available_funds>{"availableFunds", "available_funds"},
    RecordField<&AccountMetrics::open_pl>{"openPl", "open_pl"},
    RecordField<&AccountMetrics::equity>{"equity", "equity"},
    RecordField<&AccountMetrics::initial_margin>{"initialMargin", "initial_margin"},
    RecordField<&AccountMetrics::maintenance_margin>{"maintenanceMargin", "maintenance_margin"},
    RecordField<&AccountMetrics::net_liquidation>{"netLiquidation", "net_liquidation"},
    RecordField<&AccountMetrics::cash_without_loan>{"cashWithoutLoan", "cash_without_loan"},
    RecordField<&AccountMetrics::stock_buying_power>{"stockBuyingPower", "stock_buying_power"},
    RecordField<&AccountMetrics::settled_funds>{"settledFunds", "settled_funds"},
    RecordField<&AccountMetrics::day_closed_pl>{"dayClosedPl", "day_closed_pl"},
    RecordField<&AccountMetrics::day_net_pl>{"dayNetPl", "day_net_pl"},
    RecordField<&AccountMetrics::day_open_pl>{"dayOpenPl", "day_open_pl"});

// fill_missing_symbols in state.cpp compares instrument_id with Instrument::id to find a
// position's symbol. Both entries use StringOrNumber; keep the two rules alike, or the same id
// could be accepted in one record and not in the other, leaving the position without a symbol.
inline constexpr auto kPositionKey = record_table(
    "PositionKey",
    RecordField<&PositionKey::instrument_id, StringOrNumber>{"instrumentId", "instrument_id"},
    RecordField<&PositionKey::position_code>{"positionCode", "position_code"});

// symbol can be present although the broker did not send it: AppState::apply fills an absent one
// from the instrument list through position_key and leaves a present one alone. account_id plays
// no part there, since a list of positions is assigned to an account by the id in its event.
inline constexpr auto kPosition = record_table(
    "Position",
    RecordField<&Position::uid>{"uid", "uid"},
    RecordField<&Position::account_id>{"accountId", "account_id"},
    RecordField<&Position::position_key>{"positionKey", "position_key"},
    RecordField<&Position::quantity>{"quantity", "quantity"},
    RecordField<&Position::cost>{"cost", "cost"},
    RecordField<&Position::cost_basis>{"costBasis", "cost_basis"},
    RecordField<&Position::open_cost>{"openCost", "open_cost"},
    RecordField<&Position::margin_rate>{"marginRate", "margin_rate"},
    RecordField<&Position::time>{"time", "time"},
    RecordField<&Position::modified_time>{"modifiedTime", "modified_time"},
    RecordField<&Position::user_login>{"userLogin", "user_login"},
    RecordField<&Position::take_profit>{"takeProfit", "take_profit"},
    RecordField<&Position::stop_loss>{"stopLoss", "stop_loss"},
    RecordField<&Position::symbol>{"symbol", "symbol"});

// The six entries from price to average_price name NanAsNone, as the quantities and prices of
// kOrder do, while the two before them take the default rule. A new numeric field has to name the
// rule too, because leaving out the second template argument selects the default.
inline constexpr auto kOrderLeg = record_table(
    "OrderLeg",
    RecordField<&OrderLeg::instrument>{"instrument", "instrument"},
    RecordField<&OrderLeg::position_effect>{"positionEffect", "position_effect"},
    RecordField<&OrderLeg::price, NanAsNone>{"price", "price"},
    RecordField<&OrderLeg::leg_ratio, NanAsNone>{"legRatio", "leg_ratio"},
    RecordField<&OrderLeg::quantity, NanAsNone>{"quantity", "quantity"},
    RecordField<&OrderLeg::filled_quantity, NanAsNone>{"filledQuantity", "filled_quantity"},
    RecordField<&OrderLeg::remaining_quantity, NanAsNone>{"remainingQuantity",
                                                          "remaining_quantity"},
    RecordField<&OrderLeg::average_price, NanAsNone>{"averagePrice", "average_price"});

// order_id and order_code both matter to rejections: the OrderRejection branch of AppState::apply
// compares its code with each of them and stores its text in reject_reason. That branch also
// compares status with the exact text REJECTED, so the value must not be respelled on reading. The
// key of order_type is plain type.
inline constexpr auto kOrder = record_table(
    "Order",
    RecordField<&Order::account>{"account", "account"},
    RecordField<&Order::order_id, StringOrNumber>{"orderId", "order_id"},
    RecordField<&Order::order_code>{"orderCode", "order_code"},
    RecordField<&Order::version>{"version", "version"},
    RecordField<&Order::client_order_id>{"clientOrderId", "client_order_id"},
    RecordField<&Order::action_code>{"actionCode", "action_code"},
    RecordField<&Order::leg_count>{"legCount", "leg_count"},
    RecordField<&Order::order_type>{"type", "order_type"},
    RecordField<&Order::instrument>{"instrument", "instrument"},
    RecordField<&Order::status>{"status", "status"},
    RecordField<&Order::final_status>{"finalStatus", "final_status"},
    RecordField<&Order::side>{"side", "side"},
    RecordField<&Order::tif>{"tif", "tif"},
    RecordField<&Order::legs>{"legs", "legs"},
    RecordField<&Order::issue_time>{"issueTime", "issue_time"},
    RecordField<&Order::transaction_time>{"transactionTime", "transaction_time"},
    RecordField<&Order::order_chain_id, StringOrNumber>{"orderChainId", "order_chain_id"},
    RecordField<&Order::quantity, NanAsNone>{"quantity", "quantity"},
    RecordField<&Order::limit_price, NanAsNone>{"limitPrice", "limit_price"},
    RecordField<&Order::average_price, NanAsNone>{"averagePrice", "average_price"},
    RecordField<&Order::filled_quantity, NanAsNone>{"filledQuantity", "filled_quantity"},
    RecordField<&Order::remaining_quantity, NanAsNone>{"remainingQuantity", "remaining_quantity"},
    RecordField<&Order::reject_reason>{"rejectReason", "reject_reason"},
    RecordField<&Order::time_in_force>{"timeInForce", "time_in_force"},
    // Kept from what the platform sends, never sent back: the page and the journal have no use
    // for them and the written form stays the 24 keys it has always had.
    RecordField<&Order::instruments>{"instruments", "instruments", kReadOnly},
    RecordField<&Order::created_time>{"createdTime", "created_time", kReadOnly},
    RecordField<&Order::modified_time>{"modifiedTime", "modified_time", kReadOnly},
    RecordField<&Order::last_fill_time>{"lastFillTime", "last_fill_time", kReadOnly});

// Two fields serve as keys in the state: a newly arrived instrument is matched to the stored one
// by symbol, while a position finds its instrument by id. A match by symbol replaces the stored
// record whole, so a field the newer one lacks is not kept from the older.
inline constexpr auto kInstrument = record_table(
    "Instrument",
    RecordField<&Instrument::id, StringOrNumber>{"id", "id"},
    RecordField<&Instrument::symbol>{"symbol", "symbol"},
    RecordField<&Instrument::description>{"description", "description"},
    RecordField<&Instrument::instrument_type>{"type", "instrument_type"},
    RecordField<&Instrument::subtype>{"subtype", "subtype"},
    RecordField<&Instrument::currency>{"currency", "currency"},
    RecordField<&Instrument::currency_precision>{"currencyPrecision", "currency_precision"},
    RecordField<&Instrument::precision>{"precision", "precision"},
    RecordField<&Instrument::pips_size>{"pipsSize", "pips_size"},
    RecordField<&Instrument::quantity_increment>{"quantityIncrement", "quantity_increment"},
    RecordField<&Instrument::quantity_precision>{"quantityPrecision", "quantity_precision"},
    RecordField<&Instrument::price_increment>{"priceIncrement", "price_increment"},
    RecordField<&Instrument::lot_size>{"lotSize", "lot_size"},
    RecordField<&Instrument::multiplier>{"multiplier", "multiplier"},
    RecordField<&Instrument::open>{"open", "open"},
    RecordField<&Instrument::trading_hours>{"tradingHours", "trading_hours"},
    RecordField<&Instrument::additional_fields>{"additionalFields", "additional_fields"});

// Adding a quote field takes more than a line here. The PriceUpdate branch of AppState::apply
// merges quotes member by member, so a field without its own line there would never reach the
// stored quote or the page. symbol is also the key the state stores the quote under.
inline constexpr auto kPriceQuote = record_table(
    "PriceQuote",
    RecordField<&PriceQuote::symbol>{"symbol", "symbol"},
    RecordField<&PriceQuote::bid>{"bid", "bid"},
    RecordField<&PriceQuote::ask>{"ask", "ask"},
    RecordField<&PriceQuote::last>{"last", "last"},
    RecordField<&PriceQuote::timestamp>{"timestamp", "timestamp"},
    RecordField<&PriceQuote::volume>{"volume", "volume"},
    // Sent by IBKR only: left out when absent so that DXtrade's quotes keep their written form,
    // and not shown in diagnostics, where a quote's line keeps the fields every connector sends.
    RecordField<&PriceQuote::bid_size>{"bidSize", "bid_size", kWrittenIfPresent},
    RecordField<&PriceQuote::ask_size>{"askSize", "ask_size", kWrittenIfPresent},
    RecordField<&PriceQuote::last_size>{"lastSize", "last_size", kWrittenIfPresent},
    RecordField<&PriceQuote::data_type>{"dataType", "data_type", kWrittenIfPresent});

// Nested in kShortLocateRequest as its quote field. It has no id or symbol of its own and relies
// on the request around it for both. The state replaces a request whole on an update, so the
// figures of an earlier quote do not survive one.
inline constexpr auto kShortLocateQuote = record_table(
    "ShortLocateQuote",
    RecordField<&ShortLocateQuote::available_quantity>{"availableQuantity", "available_quantity"},
    RecordField<&ShortLocateQuote::rate_per_share>{"ratePerShare", "rate_per_share"},
    RecordField<&ShortLocateQuote::total_cost>{"totalCost", "total_cost"},
    RecordField<&ShortLocateQuote::expires_at>{"expiresAt", "expires_at"});

// AppState::apply matches updates by id: an unknown id appends a request, a known one replaces it
// in place. status is an enum with two spellings in types.cpp, PENDING from to_wire and Pending
// from variant_name, so a new status needs a case in both functions.
inline constexpr auto kShortLocateRequest = record_table(
    "ShortLocateRequest",
    RecordField<&ShortLocateRequest::id>{"id", "id"},
    RecordField<&ShortLocateRequest::symbol>{"symbol", "symbol"},
    RecordField<&ShortLocateRequest::requested_quantity>{"requestedQuantity",
                                                         "requested_quantity"},
    RecordField<&ShortLocateRequest::destination>{"destination", "destination"},
    RecordField<&ShortLocateRequest::status>{"status", "status"},
    RecordField<&ShortLocateRequest::quote>{"quote", "quote"},
    RecordField<&ShortLocateRequest::created_at>{"createdAt", "created_at"});

}  // namespace vantorel::record_fields
