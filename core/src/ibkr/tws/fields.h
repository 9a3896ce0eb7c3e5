// Writing and reading the text fields of one TWS API message. The protocol's conventions: an
// unset number is the empty field (or, from the server, 1.7976931348623157E308 for a double and
// 2147483647 for an int), booleans are 0/1, quantities are decimal texts. Pure; one thread per
// object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantorel::ibkr::tws {

// A number text with as many digits as needed to read back the same double and no exponent, so
// that any reader (TWS parses with Java's BigDecimal or Double) takes it.
std::string plain_number(double value);

// Builds one message body: each field followed by a NUL.
class FieldWriter {
 public:
  FieldWriter& text(std::string_view value);
  FieldWriter& integer(std::int64_t value);
  FieldWriter& number(double value);
  // The empty field when the value is unset.
  FieldWriter& number(std::optional<double> value);
  FieldWriter& boolean(bool value);
  FieldWriter& empty() { return text({}); }

  const std::string& body() const { return body_; }
  std::size_t count() const { return count_; }

 private:
  std::string body_;
  std::size_t count_ = 0;
};

// A message that does not have the fields its kind and the server version promise.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads fields in order; every read throws DecodeFailure when the message has ended or the field
// does not hold what the read expects (the text says which field and what it held).
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::string_view> fields) : fields_(fields) {}

  std::string_view text();
  std::string owned_text() { return std::string(text()); }
  // Empty is 0, as the protocol's own readers take it.
  std::int64_t integer();
  // Empty and 2147483647 are unset.
  std::optional<std::int64_t> integer_or_unset();
  // Empty is 0; the largest double is unset.
  std::optional<double> number();
  // Empty and the largest double are unset.
  std::optional<double> number_or_unset();
  // A quantity: empty (or the largest double) is unset.
  std::optional<double> decimal() { return number_or_unset(); }
  bool boolean() { return integer() != 0; }
  void skip(std::size_t count = 1);

  std::size_t position() const { return next_; }
  std::size_t remaining() const { return fields_.size() - next_; }

 private:
  std::string_view take();
  [[noreturn]] void bad(std::string_view what, std::string_view value) const;

  std::span<const std::string_view> fields_;
  std::size_t next_ = 0;
};

}  // namespace vantorel::ibkr::tws
