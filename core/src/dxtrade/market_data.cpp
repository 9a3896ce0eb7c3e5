// DxTradeHandle's market-data operations: the two look-ups, answered in their response, and the
// three subscriptions, whose data arrives by push.
#include "dxtrade/auth.h"
#include "dxtrade/handle.h"
#include "dxtrade/requests.h"

namespace vantorel::dxtrade {

// The query is percent-encoded because it is placed inside the URL, where a character such as '&'
// would otherwise start a new parameter. instrumentTypes is repeated on purpose, once per wanted
// type.
Result<std::vector<SymbolSuggest>> DxTradeHandle::search_symbol(const std::string& query) {
  auto body = body_or_error(send("GET",
                                 base_url_ + "/api/suggest/multiasset?text=" +
                                     net::percent_encode_query(query) +
                                     "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                                 std::nullopt));
  // A failed request returns here, so the parser sees only the body of a success answer.
  if (!body) return fail(body.error());
  return read_suggestions(*body);
}

// Works as search_symbol does, with the symbol encoded for the same reason; the body is read as
// one instrument.
Result<Instrument> DxTradeHandle::get_instrument_info(const std::string& symbol) {
  auto body = body_or_error(send("GET",
                                 base_url_ + "/api/instruments/info?symbol=" +
                                     net::percent_encode_query(symbol) +
                                     "&timezoneOffset=-300&withExDividends=true",
                                 std::nullopt));
  if (!body) return fail(body.error());
  return read_instrument(*body);
}

// Blocks until the request ends, then drops the outcome. Success from the subscriptions below
// therefore says nothing about the platform's answer.
void DxTradeHandle::put_and_forget(const char* path, std::string body) const {
  (void)send("PUT", base_url_ + path, std::move(body));
}

// Sends two PUTs in turn, both built from the same symbol list. The second goes out whatever
// became of the first.
Result<void> DxTradeHandle::subscribe_quotes(const std::vector<std::string>& symbols) {
  put_and_forget("/api/instruments/subscribeInstrumentSymbols",
                 instrument_subscription_body(symbols));
  put_and_forget("/api/marketdata", quote_subscription_body(symbols));
  return {};
}

// Additions and removals travel in one body, so a change of symbols takes a single request.
Result<void> DxTradeHandle::subscribe_depth(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
  put_and_forget("/api/marketdepth", depth_subscription_body(add, remove));
  return {};
}

// Same pattern as subscribe_depth, on the time-and-sale path.
Result<void> DxTradeHandle::subscribe_timeandsale(const std::vector<std::string>& add,
                                                  const std::vector<std::string>& remove) {
  put_and_forget("/api/timeandsale", timeandsale_subscription_body(add, remove));
  return {};
}

}  // namespace vantorel::dxtrade
