/*
 * Builds text frames with an optional length prefix, and random identifiers. The length is counted
 * straight from the UTF-8 bytes, without converting the text; the identifiers draw on one
 * generator per thread, so they need no lock.
 */
#include "atmosphere.h"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace vantorel::sim {

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) == 0x80) continue;  // continuation bytes belong to the character before
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences become a surrogate pair
  }
  return units;
}

std::string frame_message(std::string_view message, bool track_size) {
  if (!track_size) return std::string(message);
  return fmt::format("{}|{}", utf16_length(message), message);
}

// For id "ab" and 5000 ms the message is "ab|5000|X|", 10 units long, so the tracked frame reads
// "10|ab|5000|X|".
std::string open_frame(std::string_view tracking_id, int heartbeat_ms, bool track_size) {
  return frame_message(fmt::format("{}|{}|X|", tracking_id, heartbeat_ms), track_size);
}

namespace {
std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  return engine;
}
}  // namespace

std::string random_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator()());
  // The high four bits become the version, 4: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10, the UUID variant, so this byte lies between 0x80 and 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

std::string random_token(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes; ++i) {
    text += fmt::format("{:02x}", static_cast<unsigned>(generator()() & 0xFF));
  }
  return text;
}

}  // namespace vantorel::sim
