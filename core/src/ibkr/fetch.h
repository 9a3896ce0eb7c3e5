// The snapshot reads that connect, the handle and the streamer threads share: positions of one
// account, the open orders of every client, and the account summary. Each blocks until TWS has
// answered (or the time limit of `timing.request` passed). Safe from any thread; several may run
// at once on one client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ibkr/timing.h"
#include "ibkr/tws/client.h"
#include "types.h"

namespace vantorel::ibkr {

// The 30 tags every account-summary request asks for, comma-joined.
extern const char* const account_summary_tags;

// Never fails: a failure writes "[ibkr] failed to fetch positions: {}" and gives an empty list.
// Rows of other accounts and rows of quantity 0 are left out.
std::vector<Position> fetch_positions(tws::TwsClient& client, const std::string& account,
                                      const IbkrTiming& timing);

// Never fails: a failure writes "[ibkr] failed to fetch open orders: {}" and gives an empty list.
// The orders of every account and client, in arrival order.
std::vector<Order> fetch_open_orders(tws::TwsClient& client, const IbkrTiming& timing);

// Nothing when the request fails or no row of the account holds a number.
std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client,
                                                    const std::string& account,
                                                    const IbkrTiming& timing);

}  // namespace vantorel::ibkr
