// Short-locate conversions of the DXtrade push channel: locate orders as the platform lists them
// and locate updates as it reports them, both into the shared ShortLocateRequest. Pure functions
// (the current time is passed in); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/wire.h"
#include "types.h"

namespace vantorel::dxtrade {

// Epoch milliseconds as "%Y-%m-%dT%H:%M:%SZ" in UTC, milliseconds dropped (truncated toward zero).
// A negative value that is not a whole number of seconds, or an instant out of the calendar's
// range, gives the empty text.
std::string utc_time_text(std::int64_t ms);

// The "state" word of a locate order: PRICE_INQUIRED, LOCATE_OFFER_RECEIVED, ...; unknown → Pending.
ShortLocateStatus locate_order_status(std::string_view state);
// The "status" word of a locate update: PENDING, QUOTED, ACCEPTED, ...; unknown → Pending.
ShortLocateStatus locate_update_status(std::string_view status);

// now_ms fills created_at when the platform gave no creation time.
ShortLocateRequest convert_locate_order(ShortLocateOrderWire&& order, std::int64_t now_ms);
// Absent when the update names no locate (neither id nor requestId).
std::optional<ShortLocateRequest> convert_locate_update(ShortLocateUpdateBody&& update,
                                                        std::int64_t now_ms);

}  // namespace vantorel::dxtrade
