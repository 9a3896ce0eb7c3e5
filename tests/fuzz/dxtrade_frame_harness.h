// One fuzz input through the whole DXtrade push path: frame splitting, envelope decoding, events,
// and folding into a trading state that is then written as the page would receive it. Shared by
// the libFuzzer target and the regression test that replays every input it ever crashed on.
// Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dxtrade/events.h"
#include "dxtrade/frame.h"
#include "state.h"
#include "util/json.h"

namespace vantorel::fuzz {

// UTF-16 code units of well-formed UTF-8 text, as the platform counts a length-tracked message.
inline std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Runs the input; a broken promise of the push path comes back as a description. Crashes, leaks
// and undefined behaviour are the sanitizers' to report.
inline std::optional<std::string> check_dxtrade_frame(std::string_view text) {
  auto frame = dxtrade::parse_atmosphere_frame(text);
  if (frame.tracking_id && frame.tracking_id->size() != 36) return "tracking id not 36 bytes";

  AppState state;
  for (auto& message : frame.messages) dxtrade::apply_message(state, std::move(message));
  (void)to_json_text(to_json(state));

  // An envelope that decodes on its own must survive being length-tracked, '|' inside or not,
  // and must give the same kind of message.
  auto alone = dxtrade::decode_envelope(text);
  if (alone) {
    const auto expected = std::move(*alone).into_message().value.index();
    const std::string tracked = std::to_string(utf16_units(text)) + "|" + std::string(text);
    auto framed = dxtrade::parse_atmosphere_frame(tracked);
    if (framed.messages.size() != 1) return "length-tracked envelope not decoded exactly once";
    if (framed.messages[0].value.index() != expected) return "length-tracked envelope changed kind";
  }
  return std::nullopt;
}

}  // namespace vantorel::fuzz
