// An order's words: each term reads back from the word it writes, and nothing else is a term.
#include "order_request.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// word() is overloaded on the type of the term, so one helper serves all three lists. A word that
// fails to parse ends this call only, and the caller goes on with its next list.
template <class Parse>
void expect_round_trip(std::span<const std::string_view> words, Parse parse) {
  for (const auto text : words) {
    const auto term = parse(text);
    ASSERT_TRUE(term) << text;
    EXPECT_EQ(word(*term), text);
  }
}

TEST(OrderTerms, EveryWordReadsBackAsItsTerm) {
  expect_round_trip(order_side_words(), parse_order_side);
  expect_round_trip(order_type_words(), parse_order_type);
  expect_round_trip(time_in_force_words(), parse_time_in_force);
  // A round trip also succeeds on an empty list, or when two words are swapped in both directions,
  // so a size and a few fixed pairs are checked as well.
  EXPECT_EQ(order_side_words().size(), 2u);
  EXPECT_EQ(parse_order_side("SELL"), OrderSide::Sell);
  EXPECT_EQ(parse_order_type("STOP_LIMIT"), OrderType::StopLimit);
  EXPECT_EQ(parse_time_in_force("GTC"), TimeInForce::Gtc);
}

// Matching is exact: case, surrounding blanks, abbreviations and a blank in place of the
// underscore all make a word unknown.
TEST(OrderTerms, OnlyTheExactWordIsATerm) {
  for (const char* text : {"sell", "Buy", "SHORT", "", " BUY", "BUY "}) {
    EXPECT_FALSE(parse_order_side(text)) << text;
  }
  for (const char* text : {"STOP", "limit", "MKT", "LMT", "STOP LIMIT"}) {
    EXPECT_FALSE(parse_order_type(text)) << text;
  }
  for (const char* text : {"day", "GTD", "OPG", ""})
    EXPECT_FALSE(parse_time_in_force(text)) << text;
}

}  // namespace
}  // namespace vantorel
