// The simulated market's instruments: a list of real U.S. stocks and ETFs with plausible prices,
// and generated names for load tests that need thousands of symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "market.h"

namespace vantorel::sim {

// Some 60 real names: mega caps, popular day-trading names, index and sector ETFs; a few are hard
// to borrow. AAPL, MSFT, SPY, TSLA and GME keep the quotes the tests were written against.
std::vector<InstrumentSetup> real_instruments();

// `count` made-up stocks (symbols ZZAAA, ZZAAB, ...) with prices drawn from the seed, so a run
// with the same seed lists the same market.
std::vector<InstrumentSetup> generated_instruments(std::size_t count, std::uint64_t seed);

// Load for benchmarks on the account: `positions` open positions (100 shares long, every third
// one short where borrowing is easy) and `orders` working limit orders (buys 10% under the bid,
// far enough not to fill), spread over the market's instruments in list order.
void add_load(MarketOptions& market, const std::string& account_id, std::size_t positions,
              std::size_t orders);

}  // namespace vantorel::sim
