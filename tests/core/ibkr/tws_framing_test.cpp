/*
 * Exercises the receive path from raw bytes to typed values: FrameBuffer cuts length-prefixed
 * bodies out of a stream, split_fields divides a body at its NULs, and FieldReader consumes the
 * fields in order. Framing and splitting report bad input through an error result, while the
 * reader throws DecodeFailure.
 */
#include <gtest/gtest.h>

#include "ibkr/tws/fields.h"
#include "ibkr/tws/framing.h"

namespace vantorel::ibkr::tws {
namespace {

TEST(TwsFraming, FramesArriveWholeWhateverTheReadSizes) {
  // The literals are written in pieces because \0 directly before a digit would be read as a
  // longer octal escape.
  const std::string stream = frame(std::string("9\0" "1\0" "101\0", 8)) +
                             frame(std::string("15\0" "1\0" "DU1,DU2\0", 14)) + frame("");
  for (std::size_t chunk : {1u, 3u, 7u, 64u}) {
    FrameBuffer buffer;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      buffer.append(stream.data() + at, std::min(chunk, stream.size() - at));
      // One append can complete several frames, as the 64-byte chunk does with all three, so the
      // buffer is drained until next() gives an empty optional, meaning more bytes are needed.
      while (true) {
        auto body = buffer.next();
        ASSERT_TRUE(body.has_value());
        if (!*body) break;
        bodies.emplace_back(**body);
      }
    }
    ASSERT_EQ(bodies.size(), 3u) << "chunk " << chunk;
    EXPECT_EQ(bodies[0], std::string("9\0" "1\0" "101\0", 8));
    EXPECT_EQ(bodies[1], std::string("15\0" "1\0" "DU1,DU2\0", 14));
    EXPECT_EQ(bodies[2], "");
    EXPECT_EQ(buffer.pending(), 0u);
  }
}

TEST(TwsFraming, LengthBeyondTheLimitIsRefusedBeforeAnyAllocation) {
  FrameBuffer buffer(1024);
  const char huge[] = {'\x7f', '\xff', '\xff', '\xff', 'x'};
  buffer.append(huge, sizeof huge);
  auto body = buffer.next();
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), "message length 2147483647 exceeds the limit of 1024 bytes");
  // A high bit is not a negative length that slips under the limit.
  FrameBuffer high(1024);
  // These bytes are 4294967280 unsigned but -16 as a signed 32-bit value, which would pass a plain
  // comparison with 1024.
  const char negative[] = {'\xff', '\xff', '\xff', '\xf0'};
  high.append(negative, sizeof negative);
  EXPECT_FALSE(high.next().has_value());
}

TEST(TwsFraming, SplitFieldsRefusesTextAfterTheLastNul) {
  auto fields = split_fields(std::string("4\0" "2\0" "cut", 7));
  ASSERT_FALSE(fields.has_value());
  EXPECT_EQ(fields.error(), "last field not terminated by NUL");
  // Each NUL ends a field, so two of them alone make two empty fields.
  auto empty_fields = split_fields(std::string("\0\0", 2));
  ASSERT_TRUE(empty_fields.has_value());
  EXPECT_EQ(empty_fields->size(), 2u);
}

TEST(TwsFields, NumbersAreWrittenPlainAndReadWithTheProtocolsUnsetMarkers) {
  struct Case {
    double value;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {100, "100"}, {150.25, "150.25"}, {0.00001, "0.00001"}, {-12.5, "-12.5"},
           {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(plain_number(c.value), c.text);
  }
  const std::vector<std::string_view> fields = {"", "1.7976931348623157E308", "2147483647", "+7",
                                                "12a", "", "3.5"};
  FieldReader r(fields);
  EXPECT_EQ(r.number(), 0.0);                  // empty is 0 where a value is required
  EXPECT_EQ(r.number_or_unset(), std::nullopt);  // the largest double is unset
  EXPECT_EQ(r.integer_or_unset(), std::nullopt);
  EXPECT_EQ(r.integer(), 7);
  // The failed read still consumes 12a: the next call sees the empty field after it, and the one
  // after that 3.5.
  EXPECT_THROW(r.integer(), DecodeFailure);
  EXPECT_EQ(r.number_or_unset(), std::nullopt);
  EXPECT_EQ(r.number(), 3.5);
  try {
    r.text();
    FAIL() << "read past the end";
  } catch (const DecodeFailure& e) {
    EXPECT_STREQ(e.what(), "message ends after 7 fields");
  }
}

}  // namespace
}  // namespace vantorel::ibkr::tws
