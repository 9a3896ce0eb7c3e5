/*
 * Checks what parse_json accepts and refuses, and that to_json_text writes an accepted document
 * back byte for byte. Refusals come back as values of kind Json with a message, so each test looks
 * at the result before reading either side of it. The bounds on nesting and on the number of
 * values are probed on both sides, at the last size that passes and the first that fails.
 */
#include "util/json.h"

#include <string>

#include <gtest/gtest.h>

#include "size_limits.h"

namespace vantorel {
namespace {

// The outer object has size 3, not 2, because both z members count; the inner y is doubled too, so
// nested objects are covered.
TEST(ParseJson, KeepsAKeyGivenTwiceAndWritesTheTextBackUnchanged) {
  const std::string text = R"({"z":1,"a":{"y":null,"x":true,"y":[1.5,-2]},"z":"again"})";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->size(), 3u);
  EXPECT_EQ(parsed->find("z")->get<int>(), 1) << "lookups see the first occurrence";
  EXPECT_EQ(to_json_text(*parsed), text);
  const Json copy = *parsed;
  EXPECT_EQ(to_json_text(copy), text) << "copies keep both members";
}

// 18446744073709551615 is the largest 64-bit unsigned value and would lose digits as a double.
// 100.0 must keep its fraction in the output, or a second read would make it an integer.
TEST(ParseJson, KeepsNumberKinds) {
  auto parsed = parse_json(R"([0,-7,18446744073709551615,100.0,0.1,1e+300,5e-324,"s",false])");
  ASSERT_TRUE(parsed);
  const Json& array = *parsed;
  EXPECT_TRUE(array[0].is_number_unsigned());
  EXPECT_TRUE(array[1].is_number_integer());
  EXPECT_EQ(array[2].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(array[3].is_number_float());
  EXPECT_EQ(to_json_text(array), R"([0,-7,18446744073709551615,100.0,0.1,1e+300,5e-324,"s",false])");
}

TEST(ParseJson, MalformedInputIsAJsonErrorNeverAThrow) {
  // Besides broken syntax, the list holds a byte that is not UTF-8, a raw control character, a
  // comment, and 1e400, which is too large for a double.
  const char* cases[] = {"",        "{",          "[1,]",     R"({"a" 1})", "nul",
                         "1 2",     "\"\xff\"",   "1e400",    "{\"a\":}",   "[\"\\u12\"]",
                         "// no\n1", "{'a':1}",   "\"\x01\""};
  for (const char* text : cases) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << "accepted: " << text;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::Json);
    EXPECT_FALSE(parsed.error().message().empty());
    EXPECT_NE(parsed.error().message().front(), '[') << parsed.error().message();
  }
}

TEST(ParseJson, RefusesANulByteWhereverItStands) {
  // The parser underneath would stop reading at a NUL and accept the value before it.
  using namespace std::string_literals;
  // The s suffix keeps the length of each piece; a plain literal would end at its first NUL and
  // the case would test nothing.
  for (const std::string& text : {R"({"a":1})"s + '\0' + "garbage"s, R"({"a":1})"s + '\0',
                                  "\0"s + "[1]"s, R"(["x)"s + '\0' + R"("])"s}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << "accepted a text of " << text.size() << " bytes";
    EXPECT_EQ(parsed.error().kind(), Error::Kind::Json);
  }
  auto trailing = parse_json(R"({"a":1})"s + '\0' + "x");
  ASSERT_FALSE(trailing);
  // {"a":1} takes bytes 1 to 7, so the NUL is byte 8, counted from one.
  EXPECT_EQ(trailing.error().message(), "parse error at byte 8: NUL byte in JSON text");
  EXPECT_TRUE(parse_json(R"(["\u0000"])")) << "an escaped NUL is a character like any other";
}

TEST(ParseJson, ErrorNamesThePosition) {
  auto parsed = parse_json("{\n \"a\": tru }");
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message().find("line 2"), std::string::npos)
      << parsed.error().message();
}

TEST(ParseJson, RefusesNestingDeepEnoughToExhaustTheStack) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json(nested(512)));
  auto too_deep = parse_json(nested(513));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error().message().find("recursion limit"), std::string::npos);
  EXPECT_FALSE(parse_json(nested(200000)));
}

TEST(ParseJson, RefusesMoreValuesThanTheBoundBeforeBuildingThem) {
  // Empty objects are the cheapest text for the most allocations: three bytes each.
  const auto objects = [](std::size_t count) {
    // A count of 3 gives [{},{},{}].
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "{}" : ",{}";
    return text + "]";
  };
  EXPECT_TRUE(parse_json(objects(limits::json_values - 1)));  // and the array: exactly the bound
  auto too_many = parse_json(objects(limits::json_values));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "too many values: more than 500000 in one document");
  // Members' values count as much as elements do.
  std::string members = "{";
  // The object itself is a value as well, so this makes 500001, one over the bound.
  for (std::size_t i = 0; i < limits::json_values; ++i)
    members += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
  EXPECT_FALSE(parse_json(members + "}"));
}

TEST(ToJsonText, NumbersNonFiniteAndInvalidText) {
  // JSON has no NaN or infinity, so both become null, while the stray byte turns into U+FFFD.
  Json value = Json::array({100.0, 0.5, -0.0, std::nan(""), HUGE_VAL, 1e21, 42});
  value.push_back(std::string("bad \xff byte"));
  EXPECT_EQ(to_json_text(value), "[100.0,0.5,-0.0,null,null,1e+21,42,\"bad \xEF\xBF\xBD byte\"]");
}

}  // namespace
}  // namespace vantorel
