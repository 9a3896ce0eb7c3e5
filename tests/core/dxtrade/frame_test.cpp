// Splitting Atmosphere frames: parts, length prefixes (counted in UTF-16 code units), tracking ids.
#include "dxtrade/frame.h"

#include <gtest/gtest.h>

#include "core/dxtrade/event_json.h"
#include "support/paths.h"

namespace vantorel::dxtrade {
namespace {

using test::length_prefixed;

// The opening frame fixture carries this same id, so the two have to change together.
constexpr std::string_view tracking = "0f8e4a6c-2b1d-4c7e-9a3f-5d6b7c8e9f01";
constexpr std::string_view other_tracking = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string quote = R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"AAPL","bid":1.5}]})";
const std::string switched = R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A-2"}})";
// A rejection whose reason holds '|' and text outside the Basic Multilingual Plane.
const std::string piped =
    R"({"type":"MESSAGE","accountId":"1","body":[{"messageCategory":"TRADE_LOG","parametersTO":)"
    R"({"orderStatus":"REJECTED","rejectReason":"halted | résumé € 📈 later","symbol":"GME"}}]})";

// Reduces a frame to the variant names of its messages, so the table checks kind and order but not
// content.
std::vector<std::string> names(const AtmosphereFrame& frame) {
  std::vector<std::string> out;
  for (const auto& message : frame.messages) out.emplace_back(variant_name(message));
  return out;
}

// The separator is written only once the output holds something, so empty parts at the start
// vanish: "" and "a" give "a", not "|a". Empty parts further on keep their '|'. A frame that must
// begin with '|' is therefore written out by hand in the table.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '|';
    out += part;
  }
  return out;
}

// One row of the table. The name becomes part of the test name, so it may hold only letters,
// digits and underscores.
struct FrameCase {
  const char* name;
  std::string frame;
  std::optional<std::string> tracking_id;
  std::vector<std::string> messages;
};

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, YieldsTrackingIdAndMessagesInOrder) {
  const auto& c = GetParam();
  const auto frame = parse_atmosphere_frame(c.frame);
  EXPECT_EQ(frame.tracking_id, c.tracking_id);
  EXPECT_EQ(names(frame), c.messages);
}

// Computed from quote during static initialization, which runs in order of definition within a
// file, so it must stay below quote.
const std::string q_len = std::to_string(test::utf16_length(quote));

// A number counts as a length only when it fits what follows: 7 would end inside the quote's JSON
// and 99999 runs past the frame, and both times the quote is still read whole. The piped text has
// é twice, € once and one emoji, so its byte count is 1 + 1 + 2 + 2 = 6 above its UTF-16 count.
// Its code point count is one below, as the emoji is one code point but two units; hence the "- 1"
// in that row.
INSTANTIATE_TEST_SUITE_P(
    Parts, FrameTable,
    ::testing::Values(
        FrameCase{"LengthTrackingIdLengthEnvelope",
                  join({"36", tracking, q_len, quote}), std::string(tracking), {"Quotes"}},
        FrameCase{"SameWithoutLengths", join({tracking, quote}), std::string(tracking), {"Quotes"}},
        FrameCase{"TwoPairsInFrameOrder",
                  join({length_prefixed(switched), length_prefixed(quote)}), std::nullopt,
                  {"AccountSwitched", "Quotes"}},
        // Atmosphere writes length-tracked messages back to back with no separator after each.
        FrameCase{"PairsBackToBack", length_prefixed(switched) + length_prefixed(quote),
                  std::nullopt, {"AccountSwitched", "Quotes"}},
        FrameCase{"SecondTrackingIdIsAnEnvelopeAndDropped",
                  join({tracking, other_tracking, quote}), std::string(tracking), {"Quotes"}},
        FrameCase{"DigitsThatAreNoLengthAreSkipped", join({"7", quote}), std::nullopt, {"Quotes"}},
        FrameCase{"LengthLongerThanTheFrame", join({"99999", quote}), std::nullopt, {"Quotes"}},
        FrameCase{"HugeLengthSaturates", join({"999999999999999999999999999", quote}),
                  std::nullopt, {"Quotes"}},
        FrameCase{"ZeroLength", join({"0", quote}), std::nullopt, {"Quotes"}},
        FrameCase{"LengthAtFrameEnd", join({quote, "12"}), std::nullopt, {"Quotes"}},
        FrameCase{"EmptyPartsAndEmptyFrame", "||" + quote + "||", std::nullopt, {"Quotes"}},
        FrameCase{"Empty", "", std::nullopt, {}},
        FrameCase{"SurroundingWhitespace", " \n" + quote + "\r\n ", std::nullopt, {"Quotes"}},
        FrameCase{"TrailingTextAfterTheValue", quote + "x", std::nullopt, {}},
        FrameCase{"ArrayEnvelope", R"(["QUOTE",null,[{"symbol":"AAPL"}]])", std::nullopt,
                  {"Quotes"}},
        FrameCase{"UnknownTypeStillOneMessage", R"({"type":"NEWS","body":1})", std::nullopt,
                  {"Unhandled"}},
        FrameCase{"UndecodablePartsDropped", join({"{", "not json", "{\"body\":1}", quote}),
                  std::nullopt, {"Quotes"}},
        // A '|' inside a string survives when the platform says how long the message is ...
        FrameCase{"PipeInsideStringWithLength", join({length_prefixed(piped), length_prefixed(quote)}),
                  std::nullopt, {"OrderRejections", "Quotes"}},
        FrameCase{"PipeInsideStringBackToBack", length_prefixed(piped) + length_prefixed(quote),
                  std::nullopt, {"OrderRejections", "Quotes"}},
        // ... and cuts the message when it does not.
        FrameCase{"PipeInsideStringWithoutLength", join({piped, quote}), std::nullopt,
                  {"Quotes"}},
        // Lengths in bytes or in code points are not the platform's count: the message is cut.
        FrameCase{"PipeInsideStringWithByteLength",
                  join({std::to_string(piped.size()), piped, length_prefixed(quote)}),
                  std::nullopt, {"Quotes"}},
        FrameCase{"PipeInsideStringWithCodePointLength",
                  join({std::to_string(test::utf16_length(piped) - 1), piped, length_prefixed(quote)}),
                  std::nullopt, {"Quotes"}},
        // Whitespace before the JSON counts as part of the message.
        FrameCase{"PipeInsideStringAfterWhitespace",
                  join({length_prefixed(" \r\n\t" + piped), tracking}), std::string(tracking),
                  {"OrderRejections"}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// The fixture holds more than a bare id may show: whatever else the opening frame carries must not
// turn into a message.
TEST(AtmosphereFrame, OpeningFrameGivesTheTrackingIdOnly) {
  const auto frame = parse_atmosphere_frame(test::read_fixture("dxtrade/ws_open.txt"));
  EXPECT_EQ(frame.tracking_id, std::string(tracking));
  EXPECT_TRUE(frame.messages.empty());
}

// The table compares variant names only; this looks into the decoded message, where the '|' and
// the characters of two, three and four bytes must all have survived.
TEST(AtmosphereFrame, PipeInsideStringKeepsTheWholeText) {
  testing::internal::CaptureStderr();
  const auto frame = parse_atmosphere_frame(length_prefixed(piped));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(frame.messages.size(), 1u);
  const auto& rejections = frame.messages[0].as<message::OrderRejections>().rejections;
  ASSERT_EQ(rejections.size(), 1u);
  EXPECT_EQ(rejections[0].reason, "halted | résumé € 📈 later");
}

// The rejected parts are one byte short, one byte long, and twice the right size with a last byte
// that is neither hex nor a dash. Nothing checks where the dashes stand: 36 dashes pass, and so do
// capital letters without any dash.
TEST(AtmosphereFrame, TrackingIdNeedsExactly36HexOrDashBytes) {
  for (std::string part : {std::string(35, 'a'), std::string(37, 'a'), std::string(35, 'a') + "g",
                           std::string(35, 'a') + " "}) {
    EXPECT_FALSE(parse_atmosphere_frame(part).tracking_id) << part;
  }
  EXPECT_EQ(parse_atmosphere_frame(std::string(36, '-')).tracking_id, std::string(36, '-'));
  EXPECT_EQ(parse_atmosphere_frame("ABCDEF" + std::string(30, '0')).tracking_id,
            "ABCDEF" + std::string(30, '0'));
}

// Keeps two things apart: the count covers all dropped envelopes, while the list of reasons stops
// at three. Five broken parts give a count of 5 and three reasons.
TEST(AtmosphereFrame, EnvelopesThatDoNotDecodeAreCountedWithTheirFirstReasons) {
  struct Case {
    const char* name;
    std::string frame;
    std::size_t dropped;
    // Only the start of each reason is pinned, so the rest of the parser's text may vary.
    std::vector<std::string> reasons_start;
  };
  // An empty array and an object without a type are valid JSON, yet they count as dropped
  // envelopes. The nested arrays are 600 deep and sent with a length, so the depth limit applies
  // on that path too.
  const std::vector<Case> cases = {
      {"padding, heartbeats and ids are no envelopes", join({"X", "", "   ", "12", std::string(tracking)}), 0,
       {}},
      {"one broken among good ones", join({quote, R"({"type":)", switched}), 1, {"parse error"}},
      {"length-tracked and too deep", length_prefixed(std::string(600, '[') + std::string(600, ']')), 1,
       {"recursion limit"}},
      {"no type", join({R"({"body":1})", "[]"}), 2, {"missing field `type`", "missing field `type`"}},
      {"only the first few reasons are kept", join({"{", "{", "{", "{", "{"}), 5,
       {"parse error", "parse error", "parse error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AtmosphereFrame frame = parse_atmosphere_frame(c.frame);
    EXPECT_EQ(frame.dropped, c.dropped);
    // Stops before the loop, which indexes both lists by the same number.
    ASSERT_EQ(frame.drop_reasons.size(), c.reasons_start.size());
    for (std::size_t i = 0; i < c.reasons_start.size(); ++i)
      EXPECT_EQ(frame.drop_reasons[i].rfind(c.reasons_start[i], 0), 0u) << frame.drop_reasons[i];
  }
}

TEST(Utf16Units, CountsAsThePlatformDoes) {
  // Here end is the byte offset reached after the given number of units from offset 0. It is empty
  // when the text runs out first or when the count would stop between the two halves of a
  // surrogate pair.
  struct Case {
    std::string text;
    std::size_t units;
    std::optional<std::size_t> end;
  };
  const std::string emoji = "\xF0\x9F\x93\x88";  // U+1F4C8: two UTF-16 units
  // In "é€x" two units cover 2 + 3 bytes, so the end is 5. The emoji takes two units and 4 bytes,
  // so three units of emoji and x end at 4 + 1 = 5. Zero units end at 0 even in empty text.
  for (const auto& c : std::vector<Case>{
           {"abc", 3, 3},
           {"abc", 4, std::nullopt},
           {"é€x", 2, 5},         // two bytes, three bytes: one unit each
           {emoji + "x", 2, 4},
           {emoji + "x", 3, 5},
           {emoji + "x", 1, std::nullopt},  // ends inside the surrogate pair
           {"\xFF\xC3", 2, 2},    // malformed bytes count one unit each
           {"\xE2\x82", 2, 2},    // truncated sequence
           {"", 0, 0},
       }) {
    EXPECT_EQ(advance_utf16_units(c.text, 0, c.units), c.end) << c.text << " / " << c.units;
  }
}

}  // namespace
}  // namespace vantorel::dxtrade
