/*
 * Turns the body of one TWS message into a typed Message. decode_message splits the body into
 * fields and reads the id, decode_fields picks the layout for it, and the decoder takes the fields
 * one after another from a shared FieldReader, so the order of the reads is the layout itself.
 * Which fields are there depends on the server version from the handshake and, in many messages,
 * on a version number in the message. A field that cannot be read throws DecodeFailure, which
 * decode_message turns into an error text, so callers see a result and not that exception.
 */
#include "ibkr/tws/decode.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ibkr/tws/fields.h"
#include "ibkr/tws/framing.h"

namespace vantorel::ibkr::tws {

namespace sv = server_version;

namespace {

std::size_t count(FieldReader& r) {
  const auto n = r.integer();
  // Checked before the cast, which would turn -1 into the largest std::size_t and send the
  // callers' loops far past the message.
  if (n < 0) throw DecodeFailure(fmt::format("negative count {}", n));
  return static_cast<std::size_t>(n);
}

// Condition types as the protocol numbers them.
void skip_condition(FieldReader& r) {
  // The type decides the length, so it is read first. With type and conjunction included, a price
  // condition takes 7 fields and a time condition 4.
  const auto type = r.integer();
  r.skip();  // conjunction
  switch (type) {
    case 1: r.skip(5); break;  // price: is-more, value, contract id, exchange, trigger method
    case 3: r.skip(2); break;  // time: is-more, value
    case 4: r.skip(2); break;  // margin: is-more, value
    case 5: r.skip(3); break;  // execution: security type, exchange, symbol
    case 6: r.skip(4); break;  // volume: is-more, value, contract id, exchange
    case 7: r.skip(4); break;  // percent change: is-more, value, contract id, exchange
    // The length of an unknown type is unknown too, so the fields behind it cannot be found and
    // the whole message is given up.
    default: throw DecodeFailure(fmt::format("unknown order condition type {}", type));
  }
}

// Every field is walked in order, including the variable blocks of orders entered in the TWS
// window (combo legs, scale, hedge, delta-neutral, algo parameters, conditions): one field read
// out of step would misread all that follow.
OpenOrder decode_open_order(FieldReader& r, int server) {
  // Older servers put a version number in the message. From order_container on there is none and
  // the server version stands in for it; being far above 34, the highest number v is compared
  // with, it passes every v >= test and fails every v < test. Tests on server are separate and use
  // the connection's version throughout.
  const std::int64_t v = server < sv::order_container ? r.integer() : server;
  OpenOrder out;
  auto& o = out.order;
  auto& c = out.contract;
  // The id is kept twice: dispatch routes by the message's own order_id, while the order carries
  // it for whoever takes the order alone.
  o.order_id = out.order_id = r.integer();
  if (v >= 17) c.contract_id = r.integer();
  c.symbol = r.owned_text();
  c.security_type = r.owned_text();
  c.last_trade_date = r.owned_text();
  c.strike = r.number();
  c.right = r.owned_text();
  if (v >= 32) c.multiplier = r.owned_text();
  c.exchange = r.owned_text();
  c.currency = r.owned_text();
  if (v >= 2) c.local_symbol = r.owned_text();
  if (v >= 32) c.trading_class = r.owned_text();

  o.action = r.owned_text();
  o.total_quantity = r.decimal();
  o.order_type = r.owned_text();
  o.limit_price = v < 29 ? r.number() : r.number_or_unset();
  o.aux_price = v < 30 ? r.number() : r.number_or_unset();
  o.time_in_force = r.owned_text();
  r.skip();  // OCA group
  o.account = r.owned_text();
  r.skip();  // open/close
  r.integer();  // origin
  o.order_ref = r.owned_text();
  if (v >= 3) o.client_id = r.integer();
  if (v >= 4) {
    o.perm_id = r.integer();
    // The field is there in both cases and only its meaning changed at 18, so each branch must
    // consume exactly one.
    if (v < 18) {
      r.skip();  // ignore-RTH of old servers
    } else {
      o.outside_regular_hours = r.boolean();
    }
    r.integer();  // hidden
    r.number();   // discretionary amount
  }
  if (v >= 5) r.skip();  // good after time
  if (v >= 6) r.skip();  // shares allocation
  if (v >= 7) {
    r.skip(3);  // FA group, method, percentage
    // Older servers send four fields in this group, later ones three.
    if (server < sv::fa_profile_desupport) r.skip();
  }
  if (server >= sv::models_support) r.skip();  // model code
  if (v >= 8) r.skip();                         // good till date
  if (v >= 9) {
    r.skip();          // rule 80A
    r.number_or_unset();  // percent offset
    r.skip();          // settling firm
    r.integer();       // short sale slot
    r.skip();          // designated location
    // An exact match: this one server version has the extra field whatever v is. The else keeps it
    // from being consumed twice when v is also 23 or more.
    if (server == 51) {
      r.integer();
    } else if (v >= 23) {
      r.integer();  // exempt code
    }
    r.integer();           // auction strategy
    r.number_or_unset();   // starting price
    r.number_or_unset();   // stock reference price
    r.number_or_unset();   // delta
    r.number_or_unset();   // stock range lower
    r.number_or_unset();   // stock range upper
    r.integer_or_unset();  // display size
    if (v < 18) r.skip();  // RTH-only of old servers
    r.integer();           // block order
    r.integer();           // sweep to fill
    r.integer();           // all or none
    r.integer_or_unset();  // minimum quantity
    r.integer();           // OCA type
    r.integer();           // e-trade only
    r.integer();           // firm quote only
    r.number_or_unset();   // NBBO price cap
  }
  if (v >= 10) {
    r.integer();  // parent id
    r.integer();  // trigger method
  }
  if (v >= 11) {
    r.number_or_unset();  // volatility
    r.integer();          // volatility type
    // Version 11 has a single number here, where later versions have a text and a price, so the
    // two forms take different numbers of fields.
    if (v == 11) {
      r.integer();
    } else {
      // Not kept, but it must be looked at: the two groups below are sent only when it is not
      // empty. At v 31 a set type makes this part 10 fields long, an empty one only 2.
      const bool delta_neutral = !r.text().empty();  // delta-neutral order type
      r.number_or_unset();                            // delta-neutral aux price
      if (v >= 27 && delta_neutral) {
        r.integer();  // contract id
        r.skip(3);    // settling firm, clearing account, clearing intent
      }
      if (v >= 31 && delta_neutral) {
        r.skip();     // open/close
        r.integer();  // short sale
        r.integer();  // short sale slot
        r.skip();     // designated location
      }
    }
    r.integer();  // continuous update
    if (server == 26) {
      r.number();
      r.number();
    }
    r.integer();  // reference price type
  }
  if (v >= 13) r.number_or_unset();  // trail stop price
  if (v >= 30) r.number_or_unset();  // trailing percent
  if (v >= 14) {
    r.number_or_unset();   // basis points
    r.integer_or_unset();  // basis points type
    r.skip();              // combo legs description
  }
  if (v >= 29) {
    // A combo leg takes eight fields and an order leg one. Two of each make 1 + 16 + 1 + 2 = 20
    // fields; an order without legs has just the two zero counts.
    const auto legs = count(r);
    for (std::size_t i = 0; i < legs; ++i) r.skip(8);
    const auto order_legs = count(r);
    for (std::size_t i = 0; i < order_legs; ++i) r.skip();
  }
  if (v >= 26) {
    const auto params = count(r);
    for (std::size_t i = 0; i < params; ++i) r.skip(2);
  }
  if (v >= 15) {
    r.integer_or_unset();  // initial level size (before version 20: component count)
    r.integer_or_unset();  // subsequent level size (before version 20: initial level size)
    const auto increment = r.number_or_unset();  // scale price increment
    // The seven further scale fields follow only a price increment that is set and above 0. An
    // unset or zero increment is followed directly by the next block.
    if (v >= 28 && increment && *increment > 0.0) r.skip(7);
  }
  if (v >= 24) {
    if (!r.text().empty()) r.skip();  // hedge type, then its parameter
  }
  if (v >= 25) r.integer();  // opt out of SMART routing
  if (v >= 19) r.skip(2);    // clearing account, intent
  if (v >= 22) r.integer();  // not held
  if (v >= 20) {
    // The flag is always sent from version 20 on; the three fields follow only when it is true.
    if (r.boolean()) {  // delta-neutral contract
      r.integer();
      r.number();
      r.number();
    }
  }
  if (v >= 21) {
    o.algo_strategy = r.owned_text();
    // Without a strategy there is no parameter count either; reading one would take the next
    // block's first field for it.
    if (!o.algo_strategy.empty()) {
      const auto params = count(r);
      for (std::size_t i = 0; i < params; ++i) r.skip(2);
    }
  }
  if (v >= 33) r.integer();  // solicited
  if (v >= 16) {
    r.integer();  // what-if
    // The status comes with this block, so for versions below 16 it keeps its default.
    out.status = r.owned_text();
    // Servers from this version on put six more fields in front, which makes 14 between the status
    // and the next block instead of 8.
    if (server >= sv::what_if_extended_fields) r.skip(6);
    r.skip(3);  // margins after
    r.skip(3);  // commissions
    r.skip(2);  // commission currency, warning
  }
  if (v >= 34) r.skip(2);  // randomize size, price
  if (server >= sv::pegged_to_benchmark) {
    // Depends on the order type read near the start: only this type brings the five extra fields.
    if (o.order_type == "PEG BENCH") r.skip(5);
    // Only the number of conditions is kept. A price and a time condition take 1 + 7 + 4 + 2 = 14
    // fields, the last two being the flags that follow the conditions; with a count of 0 the flags
    // are absent as well.
    o.condition_count = count(r);
    for (std::size_t i = 0; i < o.condition_count; ++i) skip_condition(r);
    if (o.condition_count > 0) r.skip(2);  // ignore RTH, cancel order
    r.skip(8);  // adjusted order fields
  }
  // From here each block depends on the server version alone, and the blocks stand in the order
  // they have in the message. Fields of a newer layout that are not read here show up in
  // decode_message's unread count.
  if (server >= sv::soft_dollar_tier) r.skip(3);
  if (server >= sv::cash_quantity) r.number_or_unset();
  if (server >= sv::auto_price_for_hedge) r.integer();
  if (server >= sv::order_container) r.integer();
  if (server >= sv::discretionary_peg) r.integer();
  if (server >= sv::price_management_algo) r.skip();
  if (server >= sv::duration) r.integer_or_unset();
  if (server >= sv::post_to_ats) r.integer_or_unset();
  if (server >= sv::auto_cancel_parent) r.integer();
  if (server >= sv::peg_best_peg_mid_offsets) r.skip(5);
  return out;
}

OrderStatus decode_order_status(FieldReader& r, int server) {
  // Servers from market_cap_price on send no version field. The largest value stands in, so every
  // v >= test below passes.
  const std::int64_t v = server >= sv::market_cap_price ? std::numeric_limits<std::int64_t>::max()
                                                        : r.integer();
  OrderStatus s;
  s.order_id = r.integer();
  s.status = r.owned_text();
  s.filled = r.decimal();
  s.remaining = r.decimal();
  s.average_fill_price = r.number();
  if (v >= 2) s.perm_id = r.integer();
  if (v >= 3) s.parent_id = r.integer();
  if (v >= 4) s.last_fill_price = r.number();
  if (v >= 5) s.client_id = r.integer();
  if (v >= 6) s.why_held = r.owned_text();
  // Tested on server and not on v, as v says nothing about this field when it comes from the
  // message.
  if (server >= sv::market_cap_price) r.number();
  return s;
}

ErrorNotice decode_error(FieldReader& r, int server) {
  ErrorNotice e;
  const auto version = r.integer();
  // The oldest form carries only a text; id and code keep their defaults.
  if (version < 2) {
    e.message = r.owned_text();
    return e;
  }
  e.id = r.integer();
  e.code = r.integer();
  // From encode_ascii7 on the text comes in ASCII with other characters escaped, so it is turned
  // back into UTF-8. Older servers send the text as it is.
  e.message = server >= sv::encode_ascii7 ? unescape_unicode(r.text()) : r.owned_text();
  // The advanced reject text (from 166) is not used.
  if (server >= sv::advanced_order_reject && r.remaining() > 0) r.skip();
  return e;
}

PositionRow decode_position(FieldReader& r) {
  const auto version = r.integer();
  PositionRow p;
  p.account = r.owned_text();
  p.contract.contract_id = r.integer();
  p.contract.symbol = r.owned_text();
  p.contract.security_type = r.owned_text();
  p.contract.last_trade_date = r.owned_text();
  p.contract.strike = r.number();
  p.contract.right = r.owned_text();
  p.contract.multiplier = r.owned_text();
  p.contract.exchange = r.owned_text();
  p.contract.currency = r.owned_text();
  p.contract.local_symbol = r.owned_text();
  if (version >= 2) p.contract.trading_class = r.owned_text();
  // A position that is not a number is kept as NaN: it is not 0, so the row is not dropped.
  const auto position = r.text();
  double value = std::numeric_limits<double>::quiet_NaN();
  if (!position.empty()) {
    // std::from_chars does not accept a leading plus sign, so it is stepped over: "+100" gives
    // 100.
    const char* begin = position.data() + (position.front() == '+' ? 1 : 0);
    const char* end = position.data() + position.size();
    double parsed = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, parsed);
    // The whole field must be a number: "12x" stops before the end and leaves NaN, as do an empty
    // field and a value out of range.
    if (ec == std::errc() && ptr == end) value = parsed;
  }
  p.position = value;
  // A cost without a value becomes 0, unlike the position above, which stays NaN.
  if (version >= 3) p.average_cost = r.number().value_or(0.0);
  return p;
}

SymbolSamples decode_symbol_samples(FieldReader& r, int server) {
  SymbolSamples s;
  s.request_id = r.integer();
  // The counts are nested: each description has its own count of derivative types, and the
  // server-dependent fields come after that list, inside the loop.
  const auto n = count(r);
  for (std::size_t i = 0; i < n; ++i) {
    ContractDescription d;
    d.contract.contract_id = r.integer();
    d.contract.symbol = r.owned_text();
    d.contract.security_type = r.owned_text();
    d.contract.primary_exchange = r.owned_text();
    d.contract.currency = r.owned_text();
    const auto derivatives = count(r);
    for (std::size_t j = 0; j < derivatives; ++j) d.derivative_security_types.push_back(r.owned_text());
    if (server >= sv::bond_issuer_id) {
      d.contract.description = r.owned_text();
      r.skip();  // issuer id
    }
    s.descriptions.push_back(std::move(d));
  }
  return s;
}

ContractDetails decode_contract_details(FieldReader& r, int server) {
  // Servers from size_rules on leave the version out. 8 is the highest version tested below, so
  // all the versioned blocks are read for them.
  const std::int64_t version = server < sv::size_rules ? r.integer() : 8;
  ContractDetails d;
  // Versions below 3 carry no request id. With -1 dispatch finds no route, since request ids count
  // up from 1 << 30, and the message is dropped.
  d.request_id = version >= 3 ? r.integer() : -1;
  auto& c = d.contract;
  c.symbol = r.owned_text();
  c.security_type = r.owned_text();
  c.last_trade_date = r.owned_text();
  c.strike = r.number();
  c.right = r.owned_text();
  c.exchange = r.owned_text();
  c.currency = r.owned_text();
  c.local_symbol = r.owned_text();
  d.market_name = r.owned_text();
  c.trading_class = r.owned_text();
  c.contract_id = r.integer();
  d.min_tick = r.number();
  // This field exists only for servers between the two versions; reading it outside that range
  // would shift all that follows.
  if (server >= sv::md_size_multiplier && server < sv::size_rules) r.integer();
  c.multiplier = r.owned_text();
  r.skip(2);  // order types, valid exchanges
  if (version >= 2) r.integer();  // price magnifier
  if (version >= 4) r.integer();  // underlying contract id
  if (version >= 5) {
    d.long_name = server >= sv::encode_ascii7 ? unescape_unicode(r.text()) : r.owned_text();
    c.primary_exchange = r.owned_text();
  }
  if (version >= 6) {
    r.skip(4);  // contract month, industry, category, subcategory
    d.time_zone = r.owned_text();
    d.trading_hours = r.owned_text();
    d.liquid_hours = r.owned_text();
  }
  // The block for version 8 stands before the one for version 7 in the message, so the two must
  // not be put in numerical order.
  if (version >= 8) {
    r.skip();    // EV rule
    r.number();  // EV multiplier
  }
  if (version >= 7) {
    // Each entry is two fields, so one identifier takes three with the count.
    const auto ids = count(r);
    for (std::size_t i = 0; i < ids; ++i) r.skip(2);
  }
  if (server >= sv::aggregate_group) r.integer();
  if (server >= sv::underlying_info) r.skip(2);
  if (server >= sv::market_rules) r.skip();
  if (server >= sv::real_expiration_date) r.skip();
  if (server >= sv::stock_type) r.skip();
  // One size field between the two versions, which the three fields below replace from size_rules
  // on.
  if (server >= sv::fractional_size && server < sv::size_rules) r.decimal();
  if (server >= sv::size_rules) {
    r.decimal();
    r.decimal();
    r.decimal();
  }
  return d;
}

// Request id and type are passed in because decode_tick_by_tick has already consumed them to
// choose the layout. Types 1 and 2 share this one, and tick_type keeps them apart.
TickByTickTrade decode_tick_by_tick_trade(FieldReader& r, std::int64_t request_id, int type) {
  TickByTickTrade t;
  t.request_id = request_id;
  t.tick_type = type;
  t.time = r.integer();
  t.price = r.number().value_or(0.0);
  t.size = r.decimal();
  t.attributes = r.integer();
  t.exchange = r.owned_text();
  t.special_conditions = r.owned_text();
  return t;
}

Message decode_tick_by_tick(FieldReader& r) {
  const auto request_id = r.integer();
  const auto type = r.integer();
  switch (type) {
    case 1:
    case 2:
      return decode_tick_by_tick_trade(r, request_id, static_cast<int>(type));
    // Types 3 and 4 are read through but not kept. The result names the message id and not the
    // tick type, and dispatch drops it.
    case 3:
      r.integer();  // time
      r.skip(5);    // bid, ask, bid size, ask size, attributes
      return Unhandled{incoming::tick_by_tick};
    case 4:
      r.integer();  // time
      r.skip();     // midpoint
      return Unhandled{incoming::tick_by_tick};
    default:
      // 0 ("None") carries only the time field.
      r.skip();
      return Unhandled{incoming::tick_by_tick};
  }
}

// Both depth messages share this layout. The plain one has 7 fields; level 2 adds the market maker
// after the position, making 8, and from smart_depth on a flag at the end, making 9.
DepthOperation decode_depth(FieldReader& r, int server, bool level2) {
  r.integer();  // version
  DepthOperation d;
  d.request_id = r.integer();
  d.position = static_cast<int>(r.integer());
  if (level2) d.market_maker = r.owned_text();
  d.operation = static_cast<int>(r.integer());
  d.side = static_cast<int>(r.integer());
  d.price = r.number().value_or(0.0);
  d.size = r.decimal();
  if (level2 && server >= sv::smart_depth) d.smart_depth = r.boolean();
  return d;
}

Message decode_fields(FieldReader& r, int id, int server) {
  switch (id) {
    case incoming::tick_price: {
      const auto version = r.integer();
      TickPrice t;
      t.request_id = r.integer();
      t.tick_type = static_cast<int>(r.integer());
      // Stays unset when there is no price, whereas the depth and trade decoders put 0 in its
      // place.
      t.price = r.number_or_unset();
      if (version >= 2) t.size = r.decimal();
      if (version >= 3) t.attributes = r.integer();
      return t;
    }
    case incoming::tick_size: {
      r.integer();  // version
      TickSize t;
      t.request_id = r.integer();
      t.tick_type = static_cast<int>(r.integer());
      t.size = r.decimal();
      return t;
    }
    case incoming::market_depth:
      return decode_depth(r, server, false);
    case incoming::market_depth_l2:
      return decode_depth(r, server, true);
    case incoming::market_data_type: {
      r.integer();  // version
      MarketDataType t;
      t.request_id = r.integer();
      t.type = static_cast<int>(r.integer());
      return t;
    }
    case incoming::tick_by_tick:
      return decode_tick_by_tick(r);
    case incoming::order_status:
      return decode_order_status(r, server);
    case incoming::error:
      return decode_error(r, server);
    case incoming::open_order:
      return decode_open_order(r, server);
    case incoming::next_valid_id: {
      // The version has to be consumed although nothing uses it, or it would be returned as the
      // order id. The same holds for the other reads of this kind below.
      r.integer();  // version
      return NextValidId{r.integer()};
    }
    case incoming::contract_data:
      return decode_contract_details(r, server);
    case incoming::managed_accounts: {
      r.integer();
      return ManagedAccounts{r.owned_text()};
    }
    case incoming::contract_data_end: {
      r.integer();
      return ContractDetailsEnd{r.integer()};
    }
    case incoming::open_order_end:
      r.integer();
      return OpenOrderEnd{};
    case incoming::position:
      return decode_position(r);
    case incoming::position_end:
      r.integer();
      return PositionEnd{};
    case incoming::account_summary: {
      r.integer();
      AccountSummaryRow row;
      row.request_id = r.integer();
      row.account = r.owned_text();
      row.tag = r.owned_text();
      row.value = r.owned_text();
      row.currency = r.owned_text();
      return row;
    }
    case incoming::account_summary_end: {
      r.integer();
      return AccountSummaryEnd{r.integer()};
    }
    case incoming::symbol_samples:
      return decode_symbol_samples(r, server);
    case incoming::pnl: {
      PnlUpdate p;
      p.request_id = r.integer();
      p.daily = r.number();
      // The two later figures were added one at a time, so each has its own test and stays at its
      // default for an older server.
      if (server >= sv::unrealized_pnl) p.unrealized = r.number();
      if (server >= sv::realized_pnl) p.realized = r.number();
      return p;
    }
    default:
      // An id without a layout is not an error: the reader thread drops the message silently
      // instead of writing a line for each one.
      return Unhandled{id};
  }
}

}  // namespace

// Reads the first field alone, without splitting the body. If there is no separator the whole body
// counts as the field. All of it must be a number: "12x" and an empty field give nothing.
std::optional<int> message_id(std::string_view body) {
  const auto end = body.find('\0');
  const auto first = body.substr(0, end);
  int id = 0;
  const auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), id);
  if (first.empty() || ec != std::errc() || ptr != first.data() + first.size()) return std::nullopt;
  return id;
}

tl::expected<Message, std::string> decode_message(std::string_view body, int server_version,
                                                  std::size_t* unread_fields) {
  auto fields = split_fields(body);
  if (!fields) return tl::unexpected(fields.error());
  if (fields->empty()) return tl::unexpected(std::string("empty message"));
  FieldReader r(*fields);
  std::int64_t id = 0;
  try {
    id = r.integer();
  } catch (const DecodeFailure& e) {
    return tl::unexpected(std::string("message id: ") + e.what());
  }
  // Read as 64 bits and checked before it is narrowed; a larger number would otherwise be cut down
  // and could match the id of another message.
  if (id < 0 || id > std::numeric_limits<int>::max()) {
    return tl::unexpected(fmt::format("message id {} out of range", id));
  }
  // A second try, so that the error text can name the id, which is known from here on.
  try {
    auto message = decode_fields(r, static_cast<int>(id), server_version);
    // Written only on success; on failure the caller's variable keeps its value, which is why
    // read_loop sets it to 0 first. An unhandled message reports 0, as its fields were not meant
    // to be read to the end.
    if (unread_fields) {
      *unread_fields = std::holds_alternative<Unhandled>(message) ? 0 : r.remaining();
    }
    return message;
  } catch (const DecodeFailure& e) {
    return tl::unexpected(fmt::format("message {}: {}", id, e.what()));
  }
}

std::string unescape_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned code = 0;
    // An escape is six characters: a backslash, u and four hex digits. i + 5 is the last of them
    // and must lie inside the text; a text of exactly six characters passes with 5 < 6.
    if (text[i] == '\\' && i + 5 < text.size() && text[i + 1] == 'u') {
      const auto hex = text.substr(i + 2, 4);
      const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
      // All four characters must be hex digits. If parsing stops earlier, the text is no escape
      // and is copied as it stands.
      if (ec == std::errc() && ptr == hex.data() + hex.size()) {
        // Surrogates cannot be written as UTF-8 on their own; they stay escaped.
        if (code < 0xD800 || code > 0xDFFF) {
          // Writes the code as one, two or three bytes of UTF-8; four hex digits cannot need more.
          // 00e9 becomes C3 A9 (0xE9 >> 6 is 3, the low six bits are 0x29), and 20ac becomes E2 82
          // AC.
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          // Five here and one from the loop step over the six characters of the escape.
          i += 5;
          continue;
        }
      }
    }
    // For an escape that was not accepted only the backslash is copied here; the characters after
    // it follow in the next rounds, so the text comes out unchanged.
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace vantorel::ibkr::tws
