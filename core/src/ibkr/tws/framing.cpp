/*
 * Wraps outgoing message bodies in length-prefixed frames and cuts received bytes back into bodies
 * and fields. Bytes enter through append, next is called repeatedly to take each whole body, and
 * split_fields divides it. Fields are views into the same buffer as the body, so they expire along
 * with it.
 */
#include "ibkr/tws/framing.h"

#include <fmt/format.h>

namespace vantorel::ibkr::tws {

std::string frame(std::string_view body) {
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(body.size() + 4);
  // Most significant byte first: a body of 300 bytes gets the prefix 00 00 01 2C.
  out.push_back(static_cast<char>((size >> 24) & 0xFF));
  out.push_back(static_cast<char>((size >> 16) & 0xFF));
  out.push_back(static_cast<char>((size >> 8) & 0xFF));
  out.push_back(static_cast<char>(size & 0xFF));
  out.append(body);
  return out;
}

void FrameBuffer::append(const char* data, std::size_t size) {
  // Drop what was taken before growing, so the buffer holds at most one frame plus one read.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

tl::expected<std::optional<std::string_view>, std::string> FrameBuffer::next() {
  if (pending() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  // Tested before the body has arrived, so a bad prefix is refused at once. start_ stays put, so
  // later calls report the same error.
  if (length > limit_) {
    return tl::unexpected(
        fmt::format("message length {} exceeds the limit of {} bytes", length, limit_));
  }
  if (pending() - 4 < length) return std::nullopt;
  std::string_view body(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  return body;
}

tl::expected<std::vector<std::string_view>, std::string> split_fields(std::string_view body) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // An empty body gives no fields, while "A\0\0" gives "A" and an empty field.
  while (start < body.size()) {
    const auto end = body.find('\0', start);
    if (end == std::string_view::npos) {
      return tl::unexpected(std::string("last field not terminated by NUL"));
    }
    fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace vantorel::ibkr::tws
