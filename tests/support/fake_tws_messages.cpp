/*
 * Encodes the messages a TWS server sends and decodes the handshake and order messages a client
 * sends. Each encoder lays its values out as a flat list of texts, choosing the layout by server
 * version, and frame turns that list into length-prefixed bytes. In the other direction
 * split_fields cuts a payload into texts, and decode_place_order walks them in order. Fields carry
 * no names on the wire, so the order of the calls is the format: one field too many or too few
 * shifts everything after it. Nothing is kept between calls.
 */
#include "support/fake_tws_messages.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vantorel::test::tws {

namespace {

// Server versions below kCurrentVersion where a layout changes; named as the public reference does.
constexpr int kVersionPeggedToBenchmark = 102;
constexpr int kVersionModelsSupport = 103;
constexpr int kVersionExtOperator = 105;
constexpr int kVersionSoftDollarTier = 106;
constexpr int kVersionCashQty = 111;
constexpr int kVersionAggGroup = 121;
constexpr int kVersionUnderlyingInfo = 122;
constexpr int kVersionMarketRules = 126;
// Opens a window rather than a permanent field: contract_data writes the multiplier from here
// until kVersionSizeRules, where it disappears again.
constexpr int kVersionMdSizeMultiplier = 110;
constexpr int kVersionRealExpirationDate = 134;
constexpr int kVersionDecisionMaker = 138;
constexpr int kVersionMifidExecution = 139;
constexpr int kVersionAutoPriceForHedge = 141;
constexpr int kVersionWhatIfExtFields = 142;
constexpr int kVersionDPegOrders = 148;
constexpr int kVersionPriceMgmtAlgo = 151;
constexpr int kVersionStockType = 152;
constexpr int kVersionDuration = 158;
constexpr int kVersionPostToAts = 160;
constexpr int kVersionAutoCancelParent = 162;
constexpr int kVersionManualOrderTime = 169;
constexpr int kVersionPegBestPegMid = 170;
// Works the other way round from its neighbours: the profile field is present below this version
// and gone from it on.
constexpr int kVersionFaProfileDesupport = 177;

// Collects one message as texts, beginning with its message id. The add overloads return the
// writer so that calls can be chained in wire order, and each call adds exactly one field.
class Writer {
 public:
  explicit Writer(int message_id) { add(message_id); }
  Writer& add(const std::string& text) {
    fields_.push_back(text);
    return *this;
  }
  // Needed for string literals: without it a const char* would convert to bool in preference to
  // std::string, and add("") would write "1".
  Writer& add(const char* text) { return add(std::string(text)); }
  Writer& add(int value) { return add(std::to_string(value)); }
  Writer& add(std::int64_t value) { return add(std::to_string(value)); }
  Writer& add(bool value) { return add(value ? "1" : "0"); }
  Writer& add(double value) { return add(number_text(value)); }
  Writer& add(const std::optional<double>& value) { return add(number_text(value)); }
  // Writes the sentinel text for "no value". It is not interchangeable with an empty field, which
  // some positions use instead.
  Writer& unset_double() { return add(kUnsetDouble); }
  Writer& unset_integer() { return add(kUnsetInteger); }
  // Moves the fields out, so the writer is finished after this call.
  Fields take() { return std::move(fields_); }

 private:
  Fields fields_;
};

// The type goes first because it tells the reader how many fields follow: 3 for execution, 2 for
// time and margin, 4 for volume and percent change, 5 for price. walk_place_order relies on the
// same counts, so change both together.
void write_condition(Writer& w, const OrderCondition& c) {
  w.add(c.type).add(c.conjunction);
  switch (c.type) {
    case 5:  // execution
      w.add(c.sec_type).add(c.exchange).add(c.symbol);
      break;
    case 3:  // time
    case 4:  // margin
      w.add(c.is_more).add(c.value);
      break;
    case 6:  // volume
    case 7:  // percent change
      w.add(c.is_more).add(c.value).add(c.con_id).add(c.exchange);
      break;
    // Any type not listed above is also written in the price layout, while the decoder accepts
    // that layout for type 1 alone.
    default:  // price
      w.add(c.is_more).add(c.value).add(c.con_id).add(c.exchange).add(c.trigger_method);
      break;
  }
}

}  // namespace

std::string number_text(double value) {
  // The largest double is the in-memory mark for "unset" and maps to the same text as an empty
  // optional. Other values get the shortest text that reads back to the same double, so 0.1 stays
  // "0.1".
  if (value == std::numeric_limits<double>::max()) return kUnsetDouble;
  return fmt::format("{}", value);
}

std::string number_text(const std::optional<double>& value) {
  return value ? number_text(*value) : std::string(kUnsetDouble);
}

// The greeting has no message id, which is why it is built directly and not with Writer.
Fields server_hello(int server_version, const std::string& connection_time) {
  return {std::to_string(server_version), connection_time};
}

Fields next_valid_id(int order_id) { return Writer(9).add(1).add(order_id).take(); }

Fields managed_accounts(const std::string& accounts_text) {
  return Writer(15).add(1).add(accounts_text).take();
}

Fields error_message(int server_version, int id, int code, const std::string& text) {
  Writer w(4);
  w.add(2).add(id).add(code).add(text);
  // The extra field for advanced rejection details is sent empty, but it must be there for the
  // field count to match from this version on.
  if (server_version >= kVersionAdvancedReject) w.add("");
  return w.take();
}

Fields order_status(int server_version, const OrderStatus& s) {
  Writer w(3);
  // One threshold swaps the leading message version for a trailing market cap price. Both layouts
  // have the same length, so a decoder using the wrong one sees shifted values rather than a short
  // message.
  if (server_version < kVersionMarketCapPrice) w.add(6);
  w.add(s.order_id).add(s.status).add(s.filled).add(s.remaining).add(s.avg_fill_price);
  w.add(s.perm_id).add(s.parent_id).add(s.last_fill_price).add(s.client_id).add(s.why_held);
  if (server_version >= kVersionMarketCapPrice) w.add(0.0);
  return w.take();
}

// Writes the order fields a test can set and fills the rest with neutral values. Optional blocks
// are announced by a field before them, either a count, a flag or a non-empty text, so the
// announcing field and its block must agree.
Fields open_order(int v, const OpenOrder& o) {
  const Contract& c = o.contract;
  Writer w(5);
  // Below the order-container version the message carries its own version. Writing the server
  // version there keeps decoders that gate optional fields on either number in agreement.
  if (v < kVersionOrderContainer) w.add(v);
  w.add(o.order_id);
  w.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date).add(c.strike).add(c.right);
  w.add(c.multiplier).add(c.exchange).add(c.currency).add(c.local_symbol).add(c.trading_class);
  w.add(o.action).add(o.total_quantity).add(o.order_type).add(o.lmt_price).add(o.aux_price);
  w.add(o.tif).add("").add(o.account).add("").add(0).add("");  // oca group, open/close, origin, ref
  // After the outside-hours flag come hidden, discretionary amount and good-after time.
  w.add(o.client_id).add(o.perm_id).add(o.outside_rth).add(false).add(0.0).add("");
  w.add("");                                                 // shares allocation (deprecated)
  w.add("").add("").add("");                                 // FA group, method, percentage
  if (v < kVersionFaProfileDesupport) w.add("");             // FA profile
  if (v >= kVersionModelsSupport) w.add("");                 // model code
  w.add("").add("").unset_double().add("");                  // GTD, rule 80A, % offset, settling firm
  w.add(0).add("").add(-1);                                  // short sale slot, location, exempt code
  w.add(0);                                                  // auction strategy
  w.unset_double().unset_double().unset_double();            // starting price, stock ref, delta
  w.unset_double().unset_double();                           // stock range lower, upper
  w.unset_integer();                                         // display size
  w.add(false).add(false).add(false).unset_integer().add(3); // block, sweep, AON, min qty, OCA type
  w.add(false).add(false).unset_double();                    // eTrade, firm quote, NBBO cap
  w.add(0).add(0);                                           // parent id, trigger method
  // Volatility and its type come first, then the delta-neutral order type and its price. The type
  // text decides whether the next block exists.
  w.unset_double().add(0).add(o.delta_neutral_order_type).unset_double();
  if (!o.delta_neutral_order_type.empty()) {
    // The block is eight fields long, four on each line, and is left out altogether when the type
    // is empty.
    w.add(std::int64_t{0}).add("").add("").add("");  // con id, settling firm, clearing acct, intent
    w.add("").add(false).add(0).add("");             // open/close, short sale, slot, location
  }
  w.add(0).add(0);                                   // continuous update, reference price type
  w.unset_double().unset_double();                   // trail stop price, trailing percent
  w.unset_double().unset_integer();                  // basis points, type
  w.add(o.combo_legs_description).add(static_cast<int>(o.combo_legs.size()));
  for (const ComboLeg& leg : o.combo_legs) {
    // Eight fields per leg; the last four are fixed defaults that ComboLeg is not asked for.
    w.add(leg.con_id).add(leg.ratio).add(leg.action).add(leg.exchange).add(0).add(0).add("").add(-1);
  }
  // Leg prices have their own count, independent of the number of legs. A price without a value is
  // still written, as the unset text, so the count stays true.
  w.add(static_cast<int>(o.order_combo_leg_prices.size()));
  for (const auto& price : o.order_combo_leg_prices) w.add(price);
  w.add(static_cast<int>(o.smart_combo_routing_params.size()));
  for (const auto& [tag, value] : o.smart_combo_routing_params) w.add(tag).add(value);
  w.unset_integer().unset_integer().add(o.scale_price_increment);
  // Seven scale fields follow only an increment above zero. An increment of 0 or none is written
  // as one field and brings no block.
  if (o.scale_price_increment && *o.scale_price_increment > 0.0) {
    w.add(0.01).add(60).add(0.02).add(false).add(100).add(10).add(true);
  }
  w.add(o.hedge_type);
  if (!o.hedge_type.empty()) w.add(o.hedge_param);
  w.add(false);         // opt out smart routing
  w.add("").add("");    // clearing account, intent
  w.add(false);         // not held
  w.add(o.delta_neutral_contract);
  // Three fields, con id, delta and price, follow a true flag; a false flag is followed directly
  // by the algo strategy.
  if (o.delta_neutral_contract) w.add(std::int64_t{756733}).add(0.5).add(420.25);
  w.add(o.algo_strategy);
  // With no strategy even the parameter count is omitted. Writing a zero here would shift the rest
  // of the message by one field.
  if (!o.algo_strategy.empty()) {
    w.add(static_cast<int>(o.algo_params.size()));
    for (const auto& [tag, value] : o.algo_params) w.add(tag).add(value);
  }
  w.add(false);  // solicited
  w.add(false).add(o.status);  // what-if, order state status
  // From this version twelve unset amounts stand in a row, the six here and the six below; older
  // servers send just the latter.
  if (v >= kVersionWhatIfExtFields) {
    for (int i = 0; i < 6; ++i) w.unset_double();  // margins and equity before / change
  }
  for (int i = 0; i < 6; ++i) w.unset_double();    // margins after, commissions
  w.add("").add("");                               // commission currency, warning
  w.add(false).add(false);                         // randomize size, price
  if (v >= kVersionPeggedToBenchmark) {
    // The five benchmark fields depend on the order type alone and come before the condition
    // count.
    if (o.order_type == "PEG BENCH") {
      w.add(std::int64_t{756733}).add(false).add(0.05).add(0.1).add("SMART");
    }
    w.add(static_cast<int>(o.conditions.size()));
    // The two trailing flags belong to the conditions and are absent when the count is 0.
    if (!o.conditions.empty()) {
      for (const OrderCondition& c2 : o.conditions) write_condition(w, c2);
      w.add(false).add(false);  // conditions ignore RTH, cancel order
    }
    // Eight adjusted-order fields, against seven in walk_place_order. The two messages are not
    // mirror images, so neither can be corrected by copying the other.
    w.add("").unset_double().unset_double().unset_double();  // adjusted type, trigger, trail, offset
    w.unset_double().unset_double().unset_double().add(0);   // adjusted stop, stop limit, trail, unit
  }
  // Three tier fields here, against two in a placed order. From this line on, each version appends
  // its fields after those of older versions, so a new one must go at its place in ascending
  // order.
  if (v >= kVersionSoftDollarTier) w.add("").add("").add("");
  if (v >= kVersionCashQty) w.unset_double();
  if (v >= kVersionAutoPriceForHedge) w.add(false);
  if (v >= kVersionOrderContainer) w.add(false);
  if (v >= kVersionDPegOrders) w.add(false);
  if (v >= kVersionPriceMgmtAlgo) w.add(false);
  if (v >= kVersionDuration) w.unset_integer();
  if (v >= kVersionPostToAts) w.unset_integer();
  if (v >= kVersionAutoCancelParent) w.add(false);
  if (v >= kVersionPegBestPegMid) {
    w.unset_integer().unset_integer().unset_double().unset_double().unset_double();
  }
  return w.take();
}

Fields open_order_end() { return Writer(53).add(1).take(); }

// The layout does not depend on the server version. The leading 3 is the message's own version,
// which covers the trading class and average cost.
Fields position(const Position& p) {
  const Contract& c = p.contract;
  Writer w(61);
  w.add(3).add(p.account).add(c.con_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date);
  w.add(c.strike).add(c.right).add(c.multiplier).add(c.exchange).add(c.currency).add(c.local_symbol);
  w.add(c.trading_class).add(p.position).add(p.avg_cost);
  return w.take();
}

Fields position_end() { return Writer(62).add(1).take(); }

Fields account_summary(int request_id, const SummaryValue& s) {
  return Writer(63).add(1).add(request_id).add(s.account).add(s.tag).add(s.value).add(s.currency).take();
}

Fields account_summary_end(int request_id) { return Writer(64).add(1).add(request_id).take(); }

Fields pnl(int server_version, int request_id, double daily, double unrealized, double realized) {
  Writer w(94);
  w.add(request_id).add(daily);
  // Below these versions the value passed in is dropped without notice, so the message is shorter
  // rather than padded.
  if (server_version >= kVersionUnrealizedPnl) w.add(unrealized);
  if (server_version >= kVersionRealizedPnl) w.add(realized);
  return w.take();
}

namespace {
// Sizes are decimal texts from the fractional-size version on, whole numbers before it.
std::string size_text(int server_version, double size) {
  if (server_version >= kVersionFractionalSize) return number_text(size);
  // The cast cuts off the fraction: for an older server 100.7 becomes "100" and 0.5 becomes "0".
  return std::to_string(static_cast<std::int64_t>(size));
}
}  // namespace

Fields tick_price(int server_version, int request_id, int tick_type, double price, double size) {
  // One message carries both price and size. The final 0 is the attribute mask, with no flags set.
  return Writer(1).add(3).add(request_id).add(tick_type).add(price).add(size_text(server_version, size)).add(0).take();
}

Fields tick_size(int server_version, int request_id, int tick_type, double size) {
  return Writer(2).add(1).add(request_id).add(tick_type).add(size_text(server_version, size)).take();
}

Fields market_data_type(int request_id, int type) {
  return Writer(58).add(1).add(request_id).add(type).take();
}

Fields market_depth_l2(int server_version, int request_id, int position, const std::string& venue,
                       int operation, int side, double price, double size, bool smart_depth) {
  Writer w(13);
  w.add(1).add(request_id).add(position).add(venue).add(operation).add(side).add(price);
  w.add(size_text(server_version, size));
  // Below this version the smart_depth argument has no effect, because the layout has no field for
  // it.
  if (server_version >= kVersionSmartDepth) w.add(smart_depth);
  return w.take();
}

Fields tick_by_tick_last(int server_version, int request_id, int tick_type, std::int64_t time,
                         double price, double size, int attributes, const std::string& exchange,
                         const std::string& special_conditions) {
  // This message has no version field of its own, so the request id directly follows the message
  // id.
  return Writer(99)
      .add(request_id)
      .add(tick_type)
      .add(time)
      .add(price)
      .add(size_text(server_version, size))
      .add(attributes)
      .add(exchange)
      .add(special_conditions)
      .take();
}

Fields symbol_samples(int server_version, int request_id, const std::vector<ContractDetails>& matches) {
  Writer w(79);
  w.add(request_id).add(static_cast<int>(matches.size()));
  for (const ContractDetails& d : matches) {
    const Contract& c = d.contract;
    w.add(c.con_id).add(c.symbol).add(c.sec_type).add(c.primary_exchange).add(c.currency);
    // A count nested inside the counted list: each match carries its own number of derivative
    // types, and a reader must consume exactly that many before the next match starts.
    w.add(static_cast<int>(d.derivative_sec_types.size()));
    for (const std::string& t : d.derivative_sec_types) w.add(t);
    if (server_version >= kVersionBondIssuerId) w.add(d.description).add("");
  }
  return w.take();
}

Fields contract_data(int v, int request_id, const ContractDetails& d) {
  const Contract& c = d.contract;
  Writer w(10);
  if (v < kVersionSizeRules) w.add(8);
  w.add(request_id).add(c.symbol).add(c.sec_type).add(c.last_trade_date).add(c.strike).add(c.right);
  // An empty local symbol falls back to the symbol, and an empty trading class to "NMS" on the
  // next line, so a test contract may leave both blank.
  w.add(c.exchange).add(c.currency).add(c.local_symbol.empty() ? c.symbol : c.local_symbol);
  w.add("NMS").add(c.trading_class.empty() ? "NMS" : c.trading_class).add(c.con_id).add(d.min_tick);
  // Present only between the two versions; from kVersionSizeRules on the field is gone, along with
  // the message version above.
  if (v >= kVersionMdSizeMultiplier && v < kVersionSizeRules) w.add(1);
  w.add(c.multiplier).add("ACTIVETIM,AD,ADJUST,ALERT,LMT,MKT,MOC,STP,STPLMT,TRAIL")
      .add("SMART,AMEX,NYSE,ARCA,NASDAQ,ISLAND");
  w.add(1).add(0);                                   // price magnifier, underlying con id
  w.add(d.long_name).add(c.primary_exchange);
  w.add("").add(d.industry).add(d.category).add("").add(d.time_zone).add(d.trading_hours)
      .add(d.liquid_hours);
  w.add("").unset_double();                          // EV rule, multiplier
  // A list of length one: the count, then a single tag and value.
  w.add(1).add("ISIN").add("US0000000000");          // sec id list
  if (v >= kVersionAggGroup) w.add(1);
  if (v >= kVersionUnderlyingInfo) w.add("").add("");
  if (v >= kVersionMarketRules) w.add("26,26,26,26,26");
  if (v >= kVersionRealExpirationDate) w.add("");
  if (v >= kVersionStockType) w.add("COMMON");
  // A single minimum size is sent up to kVersionSizeRules, from where three size fields take its
  // place. The two conditions exclude each other, so at most one of these lines applies.
  if (v >= kVersionFractionalSize && v < kVersionSizeRules) w.add("0.0001");
  if (v >= kVersionSizeRules) w.add("0.0001").add("0.0001").add("100");
  return w.take();
}

Fields contract_data_end(int request_id) { return Writer(52).add(1).add(request_id).take(); }

Fields current_time(std::int64_t epoch_seconds) { return Writer(49).add(1).add(epoch_seconds).take(); }

// Each field, the last included, ends in a NUL byte, and the payload follows a four-byte length
// that does not count itself. The fields "49" and "1" give a 5-byte payload with the prefix 0, 0,
// 0, 5. A NUL inside a field would be read back as two fields.
std::string frame(const Fields& fields) {
  std::string payload;
  for (const std::string& f : fields) {
    payload += f;
    payload.push_back('\0');
  }
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
  // Shifting the bytes out from the highest down gives network byte order on any host.
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out += payload;
  return out;
}

// Takes a payload without its length prefix and reverses frame. An empty payload or one whose last
// field is not terminated gives nullopt; two NUL bytes in a row give an empty field.
std::optional<Fields> split_fields(const std::string& payload) {
  if (payload.empty() || payload.back() != '\0') return std::nullopt;
  Fields fields;
  std::size_t start = 0;
  while (start < payload.size()) {
    // This search cannot fail, because the last byte was checked to be NUL. Without that check end
    // could be npos, and end + 1 would wrap to 0 and loop forever.
    const std::size_t end = payload.find('\0', start);
    fields.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Reads "v100..177" as the pair 100 and 177, and "v157" as 157 twice. Text after the first space
// is ignored. A missing "v", a non-number or a low end above the high end gives nullopt.
std::optional<std::pair<int, int>> parse_version_range(const std::string& text) {
  if (text.empty() || text[0] != 'v') return std::nullopt;
  // The range starts at index 1, so its length is the position of the space minus one: in
  // "v100..177 x" the space is at 9 and eight characters are taken.
  const std::string range = text.substr(1, text.find(' ') == std::string::npos ? std::string::npos
                                                                               : text.find(' ') - 1);
  auto to_int = [](const std::string& s) -> std::optional<int> {
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
  };
  const std::size_t dots = range.find("..");
  if (dots == std::string::npos) {
    const auto one = to_int(range);
    if (!one) return std::nullopt;
    return std::pair{*one, *one};
  }
  const auto low = to_int(range.substr(0, dots));
  const auto high = to_int(range.substr(dots + 2));
  if (!low || !high || *low > *high) return std::nullopt;
  return std::pair{*low, *high};
}

namespace {

// Thrown when the fields do not fit the expected layout. decode_place_order catches it, so callers
// see a text instead of an exception.
struct LayoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a placeOrder's fields in order; every read names the field so that a missing one is
// reported by name.
class Reader {
 public:
  // Keeps a reference, not a copy: the field list must outlive the reader and the references that
  // next returns.
  explicit Reader(const Fields& fields) : fields_(fields) {}
  const std::string& next(const char* name) {
    if (at_ >= fields_.size()) throw LayoutError(std::string("missing field ") + name);
    last_ = name;
    return fields_[at_++];
  }
  // Goes through next for each field, so a message that ends inside a group is still reported,
  // under the name of the group. A count of 0 reads nothing.
  void skip(const char* name, int count = 1) {
    for (int i = 0; i < count; ++i) next(name);
  }
  // A count that governs how many fields follow: it must be a small non-negative integer.
  int count(const char* name) {
    const std::string& text = next(name);
    // An empty field is a list without entries, not an error.
    if (text.empty()) return 0;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The upper bound stops a misaligned read early: if a contract id lands here, it is reported
    // at this spot instead of driving a huge skip. Text such as "2.0" fails as well, since parsing
    // stops at the dot.
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 1000) {
      throw LayoutError(std::string("not a count in ") + name + ": \"" + text + "\"");
    }
    return value;
  }
  // True when a number field holds a value above zero (empty and unset count as not set).
  bool positive(const char* name) {
    const std::string& text = next(name);
    if (text.empty()) return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The largest double is the unset mark and would otherwise pass as a positive value. Only the
    // start of the text has to be a number.
    return end != text.c_str() && value > 0.0 && value != std::numeric_limits<double>::max();
  }
  std::size_t position() const { return at_; }
  std::size_t size() const { return fields_.size(); }

 private:
  const Fields& fields_;
  std::size_t at_ = 0;
  const char* last_ = "";
};

// Anything but an empty text and "0" counts as set.
bool truthy(const std::string& text) { return !text.empty() && text != "0"; }

// Reads every field of the version's layout but stores only those PlacedOrder has room for; the
// others are consumed to keep the position right. What was stored before a layout error stays in
// the order.
void walk_place_order(int v, Reader& r, PlacedOrder& o) {
  r.next("message id");
  if (v < kVersionOrderContainer) r.next("message version");
  o.order_id = r.next("orderId");
  o.con_id = r.next("conId");
  o.symbol = r.next("symbol");
  o.sec_type = r.next("secType");
  o.last_trade_date = r.next("lastTradeDateOrContractMonth");
  o.strike = r.next("strike");
  o.right = r.next("right");
  o.multiplier = r.next("multiplier");
  o.exchange = r.next("exchange");
  o.primary_exchange = r.next("primaryExchange");
  o.currency = r.next("currency");
  o.local_symbol = r.next("localSymbol");
  o.trading_class = r.next("tradingClass");
  o.sec_id_type = r.next("secIdType");
  o.sec_id = r.next("secId");
  o.action = r.next("action");
  o.total_quantity = r.next("totalQuantity");
  o.order_type = r.next("orderType");
  o.lmt_price = r.next("lmtPrice");
  o.aux_price = r.next("auxPrice");
  o.tif = r.next("tif");
  o.oca_group = r.next("ocaGroup");
  o.account = r.next("account");
  o.open_close = r.next("openClose");
  o.origin = r.next("origin");
  o.order_ref = r.next("orderRef");
  o.transmit = r.next("transmit");
  o.parent_id = r.next("parentId");
  o.block_order = r.next("blockOrder");
  o.sweep_to_fill = r.next("sweepToFill");
  o.display_size = r.next("displaySize");
  o.trigger_method = r.next("triggerMethod");
  o.outside_rth = r.next("outsideRth");
  o.hidden = r.next("hidden");
  // The combo block exists for combo orders alone. Two legs, two leg prices and one routing
  // parameter take 1 + 16 + 1 + 2 + 1 + 2 = 23 fields, each list being preceded by its own count.
  if (o.sec_type == "BAG" || o.sec_type == "bag") {
    const int legs = r.count("comboLegs count");
    for (int i = 0; i < legs; ++i) r.skip("comboLeg", 8);
    const int prices = r.count("orderComboLegs count");
    r.skip("orderComboLeg price", prices);
    const int params = r.count("smartComboRoutingParams count");
    r.skip("smartComboRoutingParam", 2 * params);
  }
  r.next("sharesAllocation");
  r.next("discretionaryAmt");
  o.good_after_time = r.next("goodAfterTime");
  o.good_till_date = r.next("goodTillDate");
  r.skip("faGroup, faMethod, faPercentage", 3);
  if (v < kVersionFaProfileDesupport) r.next("faProfile");
  if (v >= kVersionModelsSupport) o.model_code = r.next("modelCode");
  r.skip("shortSaleSlot, designatedLocation, exemptCode", 3);
  r.next("ocaType");
  r.skip("rule80A, settlingFirm, allOrNone, minQty, percentOffset", 5);
  r.skip("eTradeOnly, firmQuoteOnly, nbboPriceCap, auctionStrategy", 4);
  r.skip("startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper", 5);
  r.next("overridePercentageConstraints");
  r.skip("volatility, volatilityType", 2);
  // The answer has to be remembered, because the price field stands between the type and the block
  // it announces and is present either way.
  const bool delta_neutral = !r.next("deltaNeutralOrderType").empty();
  r.next("deltaNeutralAuxPrice");
  if (delta_neutral) r.skip("deltaNeutral order fields", 8);
  r.skip("continuousUpdate, referencePriceType", 2);
  r.skip("trailStopPrice, trailingPercent", 2);
  r.skip("scaleInitLevelSize, scaleSubsLevelSize", 2);
  // Mirrors the rule in open_order: seven more fields follow an increment above zero, while empty,
  // unset or zero brings none.
  if (r.positive("scalePriceIncrement")) r.skip("scale order fields", 7);
  r.skip("scaleTable, activeStartTime, activeStopTime", 3);
  if (!r.next("hedgeType").empty()) r.next("hedgeParam");
  r.next("optOutSmartRouting");
  r.skip("clearingAccount, clearingIntent", 2);
  r.next("notHeld");
  if (truthy(r.next("deltaNeutralContract present"))) r.skip("deltaNeutralContract", 3);
  o.algo_strategy = r.next("algoStrategy");
  // The count is read while the argument is evaluated, before skip moves on. Three parameters mean
  // one count field and then six texts; without a strategy there is no count at all.
  if (!o.algo_strategy.empty()) r.skip("algoParam", 2 * r.count("algoParams count"));
  r.next("algoId");
  o.what_if = r.next("whatIf");
  r.next("orderMiscOptions");
  r.next("solicited");
  r.skip("randomizeSize, randomizePrice", 2);
  if (v >= kVersionPeggedToBenchmark) {
    if (o.order_type == "PEG BENCH") r.skip("pegged-to-benchmark fields", 5);
    const int conditions = r.count("conditions count");
    for (int i = 0; i < conditions; ++i) {
      // Uses count to get a checked small integer. An empty type reads as 0 and ends in the
      // unknown-type error below.
      const int type = r.count("condition type");
      r.next("condition conjunction");
      switch (type) {
        case 5: r.skip("execution condition", 3); break;
        case 3:
        case 4: r.skip("operator condition", 2); break;
        case 6:
        case 7: r.skip("contract condition", 4); break;
        case 1: r.skip("price condition", 5); break;
        // The length of an unknown condition cannot be known, so reading on would misplace every
        // later field; stopping names the real cause.
        default: throw LayoutError("unknown condition type " + std::to_string(type));
      }
    }
    // As in open_order, the two flags are sent only when there is at least one condition.
    if (conditions > 0) r.skip("conditionsIgnoreRth, conditionsCancelOrder", 2);
    r.skip("adjusted order fields", 7);
  }
  // From here on the version checks follow the order of the fields on the wire. A new field
  // belongs between its neighbours there, since moving a check changes which text each read gets.
  if (v >= kVersionExtOperator) r.next("extOperator");
  if (v >= kVersionSoftDollarTier) r.skip("softDollarTier name, value", 2);
  if (v >= kVersionCashQty) o.cash_qty = r.next("cashQty");
  if (v >= kVersionDecisionMaker) r.skip("mifid2DecisionMaker, mifid2DecisionAlgo", 2);
  if (v >= kVersionMifidExecution) r.skip("mifid2ExecutionTrader, mifid2ExecutionAlgo", 2);
  if (v >= kVersionAutoPriceForHedge) r.next("dontUseAutoPriceForHedge");
  if (v >= kVersionOrderContainer) r.next("isOmsContainer");
  if (v >= kVersionDPegOrders) r.next("discretionaryUpToLimitPrice");
  if (v >= kVersionPriceMgmtAlgo) r.next("usePriceMgmtAlgo");
  if (v >= kVersionDuration) r.next("duration");
  if (v >= kVersionPostToAts) r.next("postToAts");
  if (v >= kVersionAutoCancelParent) r.next("autoCancelParent");
  if (v >= kVersionAdvancedReject) r.next("advancedErrorOverride");
  if (v >= kVersionManualOrderTime) r.next("manualOrderTime");
  if (v >= kVersionPegBestPegMid) {
    // This field depends on the exchange, not on the order type, so it can come with or without
    // the offsets below.
    if (o.exchange == "IBKRATS") r.next("minTradeQty");
    bool mid_offsets = o.order_type == "PEG MID";
    if (o.order_type == "PEG BEST") {
      r.skip("minCompeteSize", 1);
      // An offset "up to mid" (the value infinity) brings the mid offsets as well.
      const std::string& offset = r.next("competeAgainstBestOffset");
      // Both spellings of infinity are accepted. A finite offset leaves mid_offsets false, and
      // then the two fields must not be present.
      mid_offsets = offset == "Infinity" || offset == "inf";
    }
    if (mid_offsets) r.skip("midOffsetAtWhole, midOffsetAtHalf", 2);
  }
}

}  // namespace

// Layout problems do not throw: they end up in layout_error, with field_count set in either case.
// The order may then be partly filled, so check layout_error before relying on its fields.
PlacedOrder decode_place_order(int server_version, const Fields& fields) {
  PlacedOrder order;
  order.field_count = fields.size();
  Reader reader(fields);
  try {
    walk_place_order(server_version, reader, order);
    // Reading without an error is not enough, since surplus fields also mean a wrong layout. Two
    // unread fields give "2 fields left over".
    if (reader.position() != reader.size()) {
      order.layout_error = std::to_string(reader.size() - reader.position()) + " fields left over";
    }
  } catch (const LayoutError& e) {
    order.layout_error = e.what();
  }
  return order;
}

}  // namespace vantorel::test::tws
