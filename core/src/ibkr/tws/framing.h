// The TWS API's framing: every message after the opening "API\0" is a 4-byte big-endian length
// followed by that many bytes of NUL-terminated text fields. FrameBuffer cuts a byte stream into
// message bodies; split_fields cuts a body into its fields. Pure; a FrameBuffer belongs to one
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "size_limits.h"

namespace vantorel::ibkr::tws {

// No message we read comes near this (a contract's trading hours are a few kilobytes); a longer
// length is a broken stream, and refusing it keeps a bad prefix from allocating gigabytes.
inline constexpr std::size_t max_frame_length = limits::tws_frame_bytes;

// body with its length prefix.
std::string frame(std::string_view body);

class FrameBuffer {
 public:
  explicit FrameBuffer(std::size_t limit = max_frame_length) : limit_(limit) {}

  // Appends bytes read from the stream.
  void append(const char* data, std::size_t size);

  // The next whole message body, or nothing while it is incomplete. The view stays valid until
  // the next call of append or next. An error (the length prefix exceeds the limit) means the
  // stream cannot be followed any further.
  tl::expected<std::optional<std::string_view>, std::string> next();

  // Bytes received but not yet taken.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::size_t limit_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// The fields of one body. Every field must end with a NUL; text after the last NUL means the body
// was cut short or mangled, and the body is refused.
tl::expected<std::vector<std::string_view>, std::string> split_fields(std::string_view body);

}  // namespace vantorel::ibkr::tws
