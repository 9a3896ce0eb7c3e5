// Bodies of the requests this client sends (without the length prefix; see framing.h), laid out
// for the negotiated server version. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ibkr/tws/messages.h"

namespace vantorel::ibkr::tws {

// The opening of the connection: "API\0" then the version range as one length-prefixed text.
std::string encode_handshake();
std::string encode_start_api(int server_version, std::int64_t client_id);
std::string encode_request_managed_accounts();
std::string encode_request_positions();
std::string encode_cancel_positions();
std::string encode_request_all_open_orders();
std::string encode_request_account_summary(std::int64_t request_id, std::string_view group,
                                           std::string_view tags);
std::string encode_cancel_account_summary(std::int64_t request_id);
std::string encode_request_pnl(std::int64_t request_id, std::string_view account,
                               std::string_view model_code);
std::string encode_cancel_pnl(std::int64_t request_id);
std::string encode_place_order(int server_version, std::int64_t order_id, const Contract& contract,
                               const OrderRequest& order);
std::string encode_cancel_order(int server_version, std::int64_t order_id);
std::string encode_request_matching_symbols(std::int64_t request_id, std::string_view pattern);
std::string encode_request_contract_details(int server_version, std::int64_t request_id,
                                            const Contract& contract);
// Market data. Each request carries its own id; its cancel names the same id.
// type: 1 live, 2 frozen, 3 delayed (live where the account has it), 4 delayed frozen.
std::string encode_request_market_data_type(int type);
// Streaming top of book (not a snapshot), with no generic ticks.
std::string encode_request_market_data(int server_version, std::int64_t request_id,
                                       const Contract& contract);
std::string encode_cancel_market_data(std::int64_t request_id);
std::string encode_request_market_depth(int server_version, std::int64_t request_id,
                                        const Contract& contract, int rows, bool smart_depth);
std::string encode_cancel_market_depth(int server_version, std::int64_t request_id,
                                       bool smart_depth);
// tick_type: "Last", "AllLast", "BidAsk" or "MidPoint"; needs server version 137.
std::string encode_request_tick_by_tick(int server_version, std::int64_t request_id,
                                        const Contract& contract, std::string_view tick_type);
std::string encode_cancel_tick_by_tick(std::int64_t request_id);

}  // namespace vantorel::ibkr::tws
