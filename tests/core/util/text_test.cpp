// The shared ASCII helpers: only ASCII letters change case, and trimming keeps inner blanks.
#include "util/text.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Text, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(upper("brk.b-x1"), "BRK.B-X1");
  EXPECT_EQ(upper("\xc3\xa9t\xc3\xa9"), "\xc3\xa9T\xc3\xa9");  // "été": the UTF-8 bytes stay
  EXPECT_EQ(lower("Set-Cookie"), "set-cookie");
  EXPECT_TRUE(iequals("Set-Cookie", "set-COOKIE"));
  EXPECT_FALSE(iequals("Cookie", "Cookies"));
  EXPECT_FALSE(iequals("\xc3\xa9", "\xc3\x89"));  // é and É are not ASCII letters
  EXPECT_TRUE(iequals("", ""));
}

TEST(Text, TrimTakesOnlyTheEnds) {
  EXPECT_EQ(trim("  a b \r\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("\va\f"), "\va\f");  // not in the default set
  EXPECT_EQ(trim("\va\f", " \v\f"), "a");
}

}  // namespace
}  // namespace vantorel
