// Every event the back end sends the page, by name, with its payload: the one list of the page
// protocol's events. Code that emits an event uses these names; the page listens under the same
// texts (gui/web). Commands and their answers are listed where they are registered (app.cpp,
// market/market_commands.cpp).
//
// Payload keys are snake_case unless noted; absent values are null.
#pragma once

#include <string_view>

namespace vantorel::gui::page_event {

// {"connected": bool, "account": text|null, "status": text} — "Connected", "Disconnected",
// "Stream lost", "Stream lost — reconnecting (attempt n)".
inline constexpr std::string_view kConnectionStatus = "connection-status";
// {"step", "phase", "elapsed_ms", "step_ms", "error"} — one step of a connect the trader started,
// as it starts ("started"), ends ("done") or fails ("failed", with the error's text); elapsed_ms
// counts from the connect command, step_ms from the step's start. Steps (connect_progress.h):
// the demo's "simulator", then DXtrade's "page", "login", "push_channel", "snapshot", "account",
// "routes", or IBKR's "socket", "accounts", "snapshot", "streams". Reconnects report nothing.
inline constexpr std::string_view kConnectProgress = "connect-progress";
// {"state": AppState} — the whole trading state (payloads.h: state_update_payload).
inline constexpr std::string_view kStateUpdate = "state-update";
// {"state": {...}} — only the members that changed (payloads.h: StatePart).
inline constexpr std::string_view kStatePart = "state-part";
// {"prices": {symbol: PriceQuote, ...}} — the symbols whose quote moved in the frame, at their
// latest (at most one per publication frame).
inline constexpr std::string_view kQuoteUpdate = "quote-update";
// ShortLocateRequest — one locate as it changed.
inline constexpr std::string_view kShortLocateUpdate = "short-locate-update";
// [text, ...] — the locate desks offered.
inline constexpr std::string_view kShortLocateDestinations = "short-locate-destinations";
// {"latencyMs", "medianMs", "p95Ms", "count"} — an order's key-to-acknowledgement time and the
// session's figures.
inline constexpr std::string_view kOrderLatency = "order-latency";
// null — the hotkeys changed; the page asks for them again.
inline constexpr std::string_view kHotkeysUpdated = "hotkeys-updated";
// {"active", "autostart", "banner", "problem"} — demo mode (demo.h: Demo::status).
inline constexpr std::string_view kDemoStatus = "demo-status";

// The market view (market/market_feed.h), at most one of each per publication frame:
// {"books": {symbol: {"bids": [Level...], "asks": [Level...], "time_ms": epoch ms received}}}
// with Level = {"price", "size", "exchanges": [{"exchange", "size"}...]}, levels as the broker
// sent them, best first. Only symbols whose book changed, each at its latest book.
inline constexpr std::string_view kDepthUpdate = "depth-update";
// {"prints": [{"seq", "symbol", "time_ms", "price", "size", "exchange", "bid", "ask"}...]} —
// every print once, in feed order; bid/ask: the quote in force for the symbol when the print
// arrived (null: none yet); seq: one more per print.
inline constexpr std::string_view kPrints = "prints";
// {"reason": "reconnect" | "disconnect"} — every book the page holds is void (prints and candles
// stay); after a reconnect new books follow as "depth-update".
inline constexpr std::string_view kMarketReset = "market-reset";

}  // namespace vantorel::gui::page_event
