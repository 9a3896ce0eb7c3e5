/*
 * Builds the starting data of the simulated market: a fixed table of listed names, as many made-up
 * stocks as a caller asks for, and ready-made positions and orders for one account. The table and
 * the generator keep no state between calls, so the same arguments give the same list again.
 * add_load writes into the MarketOptions it is given and falls back on the fixed table when that
 * holds no instruments, so generated names have to be appended before it runs. List order matters
 * throughout: loads are dealt from the front, and the running index also decides which positions
 * are short.
 */
#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace vantorel::sim {

// Each row fills InstrumentSetup by position, so a field inserted in the middle of that struct
// would shift every value after it. Four rows go on past the last price with false, a locate rate
// and a number of shares to lend; the other rows leave those fields at their defaults. Ids here
// end at 5057, well below the 100000 where generated ones start. A row inserted near the top
// changes which symbols a load or a limited quote walk picks.
std::vector<InstrumentSetup> real_instruments() {
  // Spreads follow liquidity: a cent for the busiest names and index ETFs, a few cents for
  // high-priced or thinner ones. The hard-to-borrow names carry a dearer, smaller locate.
  return {
      InstrumentSetup{2201, "AAPL", "Apple Inc.", "STOCK", "NSDQ", 0.01, 187.24, 187.26, 187.25},
      InstrumentSetup{2211, "MSFT", "Microsoft Corporation", "STOCK", "NSDQ", 0.01, 402.10, 402.15,
                      402.12},
      InstrumentSetup{3307, "SPY", "SPDR S&P 500 ETF Trust", "ETF", "ARCA", 0.01, 605.40, 605.50,
                      605.45},
      InstrumentSetup{2250, "TSLA", "Tesla, Inc.", "STOCK", "NSDQ", 0.01, 251.10, 251.20, 251.15},
      InstrumentSetup{4401, "GME", "GameStop Corp.", "STOCK", "NYSE", 0.01, 22.40, 22.45, 22.42, false,
                      0.05, 5000},
      InstrumentSetup{5001, "NVDA", "NVIDIA Corporation", "STOCK", "NSDQ", 0.01, 178.40, 178.41, 178.40},
      InstrumentSetup{5002, "AMZN", "Amazon.com, Inc.", "STOCK", "NSDQ", 0.01, 226.80, 226.81, 226.80},
      InstrumentSetup{5003, "GOOGL", "Alphabet Inc. Class A", "STOCK", "NSDQ", 0.01, 251.30, 251.31, 251.30},
      InstrumentSetup{5004, "META", "Meta Platforms, Inc.", "STOCK", "NSDQ", 0.01, 712.59, 712.62, 712.60},
      InstrumentSetup{5005, "AVGO", "Broadcom Inc.", "STOCK", "NSDQ", 0.01, 338.19, 338.21, 338.20},
      InstrumentSetup{5006, "BRK.B", "Berkshire Hathaway Inc. Class B", "STOCK", "NYSE", 0.01, 497.09, 497.12, 497.10},
      InstrumentSetup{5007, "JPM", "JPMorgan Chase & Co.", "STOCK", "NYSE", 0.01, 301.39, 301.41, 301.40},
      InstrumentSetup{5008, "V", "Visa Inc. Class A", "STOCK", "NYSE", 0.01, 344.69, 344.71, 344.70},
      InstrumentSetup{5009, "LLY", "Eli Lilly and Company", "STOCK", "NYSE", 0.01, 812.48, 812.53, 812.50},
      InstrumentSetup{5010, "UNH", "UnitedHealth Group Incorporated", "STOCK", "NYSE", 0.01, 331.89, 331.91, 331.90},
      InstrumentSetup{5011, "XOM", "Exxon Mobil Corporation", "STOCK", "NYSE", 0.01, 114.20, 114.21, 114.20},
      InstrumentSetup{5012, "WMT", "Walmart Inc.", "STOCK", "NSDQ", 0.01, 102.80, 102.81, 102.80},
      InstrumentSetup{5013, "COST", "Costco Wholesale Corporation", "STOCK", "NSDQ", 0.01, 915.27, 915.33, 915.30},
      InstrumentSetup{5014, "NFLX", "Netflix, Inc.", "STOCK", "NSDQ", 0.01, 1183.96, 1184.04, 1184.00},
      InstrumentSetup{5015, "ORCL", "Oracle Corporation", "STOCK", "NYSE", 0.01, 281.49, 281.52, 281.50},
      InstrumentSetup{5016, "AMD", "Advanced Micro Devices, Inc.", "STOCK", "NSDQ", 0.01, 214.59, 214.61, 214.60},
      InstrumentSetup{5017, "INTC", "Intel Corporation", "STOCK", "NSDQ", 0.01, 37.85, 37.86, 37.85},
      InstrumentSetup{5018, "MU", "Micron Technology, Inc.", "STOCK", "NSDQ", 0.01, 198.39, 198.41, 198.40},
      InstrumentSetup{5019, "QCOM", "QUALCOMM Incorporated", "STOCK", "NSDQ", 0.01, 168.89, 168.91, 168.90},
      InstrumentSetup{5020, "CRM", "Salesforce, Inc.", "STOCK", "NYSE", 0.01, 246.29, 246.32, 246.30},
      InstrumentSetup{5021, "ADBE", "Adobe Inc.", "STOCK", "NSDQ", 0.01, 352.08, 352.12, 352.10},
      InstrumentSetup{5022, "BA", "The Boeing Company", "STOCK", "NYSE", 0.01, 218.69, 218.72, 218.70},
      InstrumentSetup{5023, "DIS", "The Walt Disney Company", "STOCK", "NYSE", 0.01, 113.40, 113.41, 113.40},
      InstrumentSetup{5024, "NKE", "NIKE, Inc. Class B", "STOCK", "NYSE", 0.01, 68.25, 68.26, 68.25},
      InstrumentSetup{5025, "KO", "The Coca-Cola Company", "STOCK", "NYSE", 0.01, 69.80, 69.81, 69.80},
      InstrumentSetup{5026, "PFE", "Pfizer Inc.", "STOCK", "NYSE", 0.01, 25.14, 25.15, 25.14},
      InstrumentSetup{5027, "T", "AT&T Inc.", "STOCK", "NYSE", 0.01, 27.36, 27.37, 27.36},
      InstrumentSetup{5028, "F", "Ford Motor Company", "STOCK", "NYSE", 0.01, 11.82, 11.83, 11.82},
      InstrumentSetup{5029, "BAC", "Bank of America Corporation", "STOCK", "NYSE", 0.01, 51.26, 51.27, 51.26},
      InstrumentSetup{5030, "C", "Citigroup Inc.", "STOCK", "NYSE", 0.01, 98.70, 98.71, 98.70},
      InstrumentSetup{5031, "UBER", "Uber Technologies, Inc.", "STOCK", "NYSE", 0.01, 94.15, 94.16, 94.15},
      InstrumentSetup{5032, "PLTR", "Palantir Technologies Inc.", "STOCK", "NSDQ", 0.01, 182.29, 182.31, 182.30},
      InstrumentSetup{5033, "COIN", "Coinbase Global, Inc.", "STOCK", "NSDQ", 0.01, 318.88, 318.93, 318.90},
      InstrumentSetup{5034, "MSTR", "Strategy Inc", "STOCK", "NSDQ", 0.01, 341.17, 341.23, 341.20},
      InstrumentSetup{5035, "HOOD", "Robinhood Markets, Inc.", "STOCK", "NSDQ", 0.01, 128.59, 128.62, 128.60},
      InstrumentSetup{5036, "SOFI", "SoFi Technologies, Inc.", "STOCK", "NSDQ", 0.01, 27.42, 27.43, 27.42},
      InstrumentSetup{5037, "RIVN", "Rivian Automotive, Inc.", "STOCK", "NSDQ", 0.01, 14.36, 14.37, 14.36},
      InstrumentSetup{5038, "NIO", "NIO Inc.", "STOCK", "NYSE", 0.01, 6.41, 6.42, 6.41},
      InstrumentSetup{5039, "SNAP", "Snap Inc.", "STOCK", "NYSE", 0.01, 8.12, 8.13, 8.12},
      InstrumentSetup{5040, "RBLX", "Roblox Corporation", "STOCK", "NYSE", 0.01, 121.69, 121.72, 121.70},
      InstrumentSetup{5041, "SHOP", "Shopify Inc.", "STOCK", "NSDQ", 0.01, 154.29, 154.32, 154.30},
      InstrumentSetup{5042, "SMCI", "Super Micro Computer, Inc.", "STOCK", "NSDQ", 0.01, 46.87, 46.89, 46.88},
      InstrumentSetup{5043, "ARM", "Arm Holdings plc", "STOCK", "NSDQ", 0.01, 152.39, 152.42, 152.40},
      InstrumentSetup{5044, "AMC", "AMC Entertainment Holdings, Inc.", "STOCK", "NYSE", 0.01, 2.96, 2.97, 2.96, false, 0.08, 3000},
      InstrumentSetup{5045, "BBAI", "BigBear.ai Holdings, Inc.", "STOCK", "NYSE", 0.01, 6.74, 6.75, 6.74, false, 0.06, 4000},
      InstrumentSetup{5046, "KOSS", "Koss Corporation", "STOCK", "NSDQ", 0.01, 5.82, 5.85, 5.83, false, 0.10, 1000},
      InstrumentSetup{5047, "QQQ", "Invesco QQQ Trust, Series 1", "ETF", "NSDQ", 0.01, 602.30, 602.31, 602.30},
      InstrumentSetup{5048, "IWM", "iShares Russell 2000 ETF", "ETF", "ARCA", 0.01, 246.10, 246.11, 246.10},
      InstrumentSetup{5049, "DIA", "SPDR Dow Jones Industrial Average ETF Trust", "ETF", "ARCA", 0.01, 472.59, 472.61, 472.60},
      InstrumentSetup{5050, "XLF", "Financial Select Sector SPDR Fund", "ETF", "ARCA", 0.01, 53.42, 53.43, 53.42},
      InstrumentSetup{5051, "XLE", "Energy Select Sector SPDR Fund", "ETF", "ARCA", 0.01, 89.75, 89.76, 89.75},
      InstrumentSetup{5052, "XLK", "Technology Select Sector SPDR Fund", "ETF", "ARCA", 0.01, 281.39, 281.41, 281.40},
      InstrumentSetup{5053, "SMH", "VanEck Semiconductor ETF", "ETF", "NSDQ", 0.01, 318.69, 318.72, 318.70},
      InstrumentSetup{5054, "TQQQ", "ProShares UltraPro QQQ", "ETF", "NSDQ", 0.01, 104.20, 104.21, 104.20},
      InstrumentSetup{5055, "SQQQ", "ProShares UltraPro Short QQQ", "ETF", "NSDQ", 0.01, 15.36, 15.37, 15.36},
      InstrumentSetup{5056, "GLD", "SPDR Gold Shares", "ETF", "ARCA", 0.01, 388.89, 388.91, 388.90},
      InstrumentSetup{5057, "TLT", "iShares 20+ Year Treasury Bond ETF", "ETF", "NSDQ", 0.01, 89.12, 89.13, 89.12},
  };
}

// Draws one price and then one spread for each instrument from a single generator. That fixed
// order of draws is what makes a seed repeatable, and it also means that a longer list from the
// same seed begins with the shorter one. An extra draw inside the loop would change every
// instrument after the first.
std::vector<InstrumentSetup> generated_instruments(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  // Drawing the logarithm evenly spreads prices by ratio instead of by dollars: half of them fall
  // below 50, since 50 is ten times 5 and a tenth of 500. An even draw in dollars would leave few
  // cheap stocks.
  std::uniform_real_distribution<double> log_price(std::log(5.0), std::log(500.0));
  std::uniform_int_distribution<int> spread_ticks(1, 4);
  std::vector<InstrumentSetup> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    std::string symbol = "ZZ";
    std::size_t rest = n;
    std::string letters(3, 'A');
    // Writes n in base 26, last letter first. For n = 27 the last place gets 27 % 26 = 1, a B, the
    // middle place gets the carried 1, another B, and the first stays A, so the symbol is ZZABB.
    // What is left in rest after three places becomes a number at the end: n = 17576 gives ZZAAA1.
    for (int place = 2; place >= 0; --place) {
      letters[static_cast<std::size_t>(place)] = static_cast<char>('A' + rest % 26);
      rest /= 26;
    }
    symbol += letters;
    if (rest > 0) symbol += std::to_string(rest);  // past ZZZZZ: still unique
    // Prices are settled as whole cents before the division, so bid and ask lie on the one-cent
    // grid and the ask is 1 to 4 cents higher.
    const double cents = std::round(std::exp(log_price(random)) * 100.0);
    const double bid = cents / 100.0;
    const double ask = (cents + spread_ticks(random)) / 100.0;
    InstrumentSetup i;
    i.id = 100000 + static_cast<std::int64_t>(n);
    i.symbol = symbol;
    i.description = "Simulated Company " + letters;
    i.exchange = n % 3 == 0 ? "NYSE" : "NSDQ";
    i.bid = bid;
    i.ask = ask;
    i.last = bid;
    out.push_back(std::move(i));
  }
  return out;
}

void add_load(MarketOptions& market, const std::string& account_id, std::size_t positions,
              std::size_t orders) {
  // This comes before the reference below is taken and keeps list.size() above zero for the modulo
  // in both loops.
  if (market.instruments.empty()) market.instruments = real_instruments();
  const auto& list = market.instruments;
  for (std::size_t n = 0; n < positions; ++n) {
    const auto& i = list[n % list.size()];
    // A hard-to-borrow name stays long even when its turn is a short one. The row with id 5046
    // sits at index 50, where 50 % 3 is 2, yet it gets +100 shares.
    const bool short_side = n % 3 == 2 && i.easy_to_borrow;
    // The cost is the last price where there is one, which is also what the market marks a
    // position at, so such a position opens with a profit of zero.
    const double mark = i.last > 0 ? i.last : i.bid;
    market.positions.push_back(PositionSetup{account_id, i.symbol, short_side ? -100.0 : 100.0, mark});
  }
  for (std::size_t n = 0; n < orders; ++n) {
    const auto& i = list[n % list.size()];
    const double tick = i.price_increment > 0 ? i.price_increment : 0.01;
    // Rounds to the tick so that the price is a valid one for the instrument: a bid of 187.24
    // gives 168.516, which becomes 168.52. The lower bound of one tick keeps the price positive
    // when the bid is tiny or zero.
    const double price = std::max(tick, std::round(i.bid * 0.9 / tick) * tick);
    OrderSetup o;
    o.account_id = account_id;
    o.symbol = i.symbol;
    o.side = "BUY";
    o.order_type = "LIMIT";
    o.quantity = 100;
    o.limit_price = price;
    o.time_in_force = "GTC";
    market.orders.push_back(std::move(o));
  }
}

}  // namespace vantorel::sim
