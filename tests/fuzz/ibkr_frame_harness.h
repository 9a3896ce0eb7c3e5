// One fuzz input through the TWS client's reading path: the bytes as a stream of length-prefixed
// frames cut at an arbitrary point, every body decoded at the current and an old server version,
// the decoded records converted and folded into a trading state that is then written as the page
// would receive it; and the input itself as one body. Shared by the libFuzzer target and the
// regression test that replays every input it ever failed on. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ibkr/convert.h"
#include "ibkr/tws/decode.h"
#include "ibkr/tws/framing.h"
#include "state.h"
#include "util/json.h"

namespace vantorel::fuzz {

inline std::optional<std::string> check_ibkr_body(std::string_view body, AppState& state) {
  for (int version : {176, 127}) {
    std::size_t unread = 0;
    auto message = ibkr::tws::decode_message(body, version, &unread);
    if (!message) {
      if (message.error().empty()) return "a refused message without a reason";
      continue;
    }
    if (unread > body.size()) return "more unread fields than bytes";
    if (auto* open = std::get_if<ibkr::tws::OpenOrder>(&*message)) {
      state.apply(event::Orders{"", {ibkr::order_from_ibkr(*open, nullptr)}});
    } else if (auto* row = std::get_if<ibkr::tws::PositionRow>(&*message)) {
      state.apply(event::Positions{"", {ibkr::position_from_ibkr(*row)}});
    } else if (auto* samples = std::get_if<ibkr::tws::SymbolSamples>(&*message)) {
      for (const auto& d : samples->descriptions) (void)ibkr::suggest_from_ibkr(d);
    } else if (auto* details = std::get_if<ibkr::tws::ContractDetails>(&*message)) {
      state.apply(event::Instruments{{ibkr::instrument_from_ibkr(*details)}});
    } else if (auto* status = std::get_if<ibkr::tws::OrderStatus>(&*message)) {
      ibkr::tws::OpenOrder bare;
      bare.order_id = status->order_id;
      state.apply(event::Orders{"", {ibkr::order_from_ibkr(bare, status)}});
    }
  }
  return std::nullopt;
}

// Runs the input; a broken promise comes back as a description. Crashes, leaks and undefined
// behaviour are the sanitizers' to report.
inline std::optional<std::string> check_ibkr_frame(std::string_view text) {
  constexpr std::size_t limit = 64 * 1024;
  AppState state;
  ibkr::tws::FrameBuffer buffer(limit);
  const std::size_t cut = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
  std::size_t taken = 0;
  bool stream_broken = false;  // a refused length ends the stream, as the client closes it
  for (auto part : {text.substr(0, cut), text.substr(cut)}) {
    buffer.append(part.data(), part.size());
    while (!stream_broken) {
      auto body = buffer.next();
      if (!body) {
        if (buffer.pending() < 4) return "a length refused without its prefix";
        stream_broken = true;
        break;
      }
      if (!*body) break;
      if ((*body)->size() > limit) return "a body longer than the limit";
      taken += 4 + (*body)->size();
      if (auto broken = check_ibkr_body(**body, state)) return broken;
    }
  }
  if (taken > text.size()) return "more bytes taken than given";
  if (auto broken = check_ibkr_body(text, state)) return broken;
  (void)to_json_text(to_json(state));
  return std::nullopt;
}

}  // namespace vantorel::fuzz
