// Connecting to Interactive Brokers through a running TWS or IB Gateway: the TWS API connection
// with a fresh client id, the choice of account, the live-account guard and the first snapshot
// (positions, open orders, account summary). Blocking (a few seconds); safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config.h"
#include "connect_progress.h"
#include "error.h"
#include "ibkr/timing.h"
#include "state.h"

namespace vantorel::ibkr {

// Added to the configured base client id and incremented by every connect, so that a reconnect
// in the same process never reuses the id of a connection TWS may still hold.
extern std::atomic<std::int32_t> CLIENT_ID_OFFSET;

// The session of Parts' connector: state from the snapshot, an IbkrHandle and an IbkrStreamer.
// Errors are Config errors with the texts "Failed to connect to TWS/Gateway at ...", "Failed to
// get managed accounts: ...", "No managed accounts returned by TWS", "Failed to start order
// update stream: ...", "Failed to start P&L stream: ...", or the LiveAccountGuard error.
// Reports its steps in order: socket (TCP and the API handshake), accounts (the managed accounts
// and the live-account guard), snapshot (positions, open orders, summary), streams.
Result<BrokerSession> connect(const Config& config, const IbkrTiming& timing = {},
                              const ConnectProgress& progress = {});

// The hint added to a failed connection's text, chosen from the failure's wording.
std::string connect_hint(const std::string& failure);

}  // namespace vantorel::ibkr
