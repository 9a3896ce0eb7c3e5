#include "dxtrade/frame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantorel::dxtrade {

namespace {

constexpr std::size_t tracking_id_length = 36;

bool is_all_digits(std::string_view part) {
  return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_tracking_id(std::string_view part) {
  if (part.size() != tracking_id_length) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// The decimal value of an all-digit part, saturated: anything longer than the frame cannot fit.
std::size_t length_value(std::string_view digits, std::size_t limit) {
  std::size_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

bool is_ascii(std::string_view text) {
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (word & high_bits) return false;
  }
  for (; at < text.size(); ++at) {
    if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
  }
  return true;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length in bytes and UTF-16 units of the character starting at text[at]; a malformed sequence
// counts as one byte and one unit.
std::pair<std::size_t, std::size_t> character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t bytes = 1;
  std::size_t units = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    bytes = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    bytes = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    bytes = 4;
    units = 2;  // outside the Basic Multilingual Plane: a surrogate pair
  }
  if (bytes == 1) return {1, 1};
  if (at + bytes > text.size()) return {1, 1};
  for (std::size_t i = 1; i < bytes; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return {1, 1};
  }
  return {bytes, units};
}

// An envelope is a JSON object or array: whatever else follows a length prefix (the tracking id,
// more digits) is no envelope, and is not worth counting units for, which a frame of many such
// prefixes would otherwise do once per prefix.
bool may_open_envelope(std::string_view text, std::size_t at) {
  // The JSON reader skips a byte order mark at the very start of a value's text.
  if (text.substr(at, 3) == "\xEF\xBB\xBF") at += 3;
  const std::size_t first = text.find_first_not_of(" \t\n\r", at);
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

void note_drop(AtmosphereFrame& frame, const Error& error) {
  ++frame.dropped;
  if (frame.drop_reasons.size() < max_drop_reasons) frame.drop_reasons.push_back(error.message());
}

void append_envelope(std::string_view part, AtmosphereFrame& frame) {
  auto envelope = decode_envelope(part);
  if (envelope) {
    frame.messages.push_back(std::move(*envelope).into_message());
  } else if (may_open_envelope(part, 0)) {
    note_drop(frame, envelope.error());
  }
}

}  // namespace

std::optional<std::size_t> advance_utf16_units(std::string_view text, std::size_t from,
                                               std::size_t units) {
  // Every unit takes at least one byte: a count longer than the rest of the text cannot end in it,
  // and walking to the end to find that out would make a frame of many such prefixes quadratic.
  if (from > text.size() || units > text.size() - from) return std::nullopt;
  // Push messages are nearly always ASCII, where units and bytes agree: check eight bytes at a
  // time and count character by character only when a byte says otherwise.
  if (is_ascii(text.substr(from, units))) return from + units;
  std::size_t at = from;
  std::size_t counted = 0;
  while (counted < units) {
    if (at >= text.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {  // the common case: ASCII
      ++at;
      ++counted;
      continue;
    }
    const auto [bytes, width] = character_at(text, at);
    at += bytes;
    counted += width;
  }
  if (counted != units) return std::nullopt;  // the count ends inside a surrogate pair
  return at;
}

AtmosphereFrame parse_atmosphere_frame(std::string_view frame) {
  AtmosphereFrame out;
  std::size_t at = 0;
  while (at < frame.size()) {
    std::size_t end = frame.find('|', at);
    if (end == std::string_view::npos) end = frame.size();
    const std::string_view part = frame.substr(at, end - at);
    const std::size_t next = end + 1;

    if (part.empty()) {
      at = next;
      continue;
    }
    if (is_all_digits(part)) {
      // A length-tracked message: take it whole so that a '|' inside its strings does not cut it.
      if (end < frame.size() && may_open_envelope(frame, end + 1)) {
        const std::size_t start = end + 1;
        const std::size_t length = length_value(part, frame.size() - start);
        const auto message_end =
            length == 0 ? std::nullopt : advance_utf16_units(frame, start, length);
        if (message_end) {
          auto envelope = decode_envelope(frame.substr(start, *message_end - start));
          if (envelope) {
            out.messages.push_back(std::move(*envelope).into_message());
            at = *message_end;
            continue;
          }
        }
      }
      // Not a length that leads to an envelope (the handshake's tracking-id message, or digits
      // that are no length at all): skip it and split the rest as usual.
      at = next;
      continue;
    }
    if (!out.tracking_id && is_tracking_id(part)) {
      out.tracking_id = std::string(part);
    } else {
      append_envelope(part, out);
    }
    at = next;
  }
  return out;
}

}  // namespace vantorel::dxtrade
