/*
 * Checks the cutting of long text for display and the UTF-8 prefix functions, which must not split
 * a character. Both limits are tried, in bytes and in characters, at and around the edges of one-
 * to four-byte characters.
 */
#include "util/shown_text.h"

#include <gtest/gtest.h>

#include "size_limits.h"
#include "util/utf8.h"

namespace vantorel {
namespace {

TEST(ShownText, ALongErrorIsCutAtACharacterAndSaysWhereTheRestIs) {
  const std::size_t bound = limits::shown_error_characters;
  const std::string fits(bound, 'x');
  EXPECT_FALSE(is_too_long_to_show(fits));
  EXPECT_EQ(shown_text(fits), fits);

  // Characters are counted, not bytes: "é" is two bytes and one character.
  std::string accented;
  // This is twice the bound in bytes but exactly the bound in characters, so it must come back
  // whole.
  for (std::size_t i = 0; i < bound; ++i) accented += "\xC3\xA9";
  EXPECT_FALSE(is_too_long_to_show(accented));
  EXPECT_EQ(shown_text(accented), accented);

  const std::string page = "HTTP 500 from https://x/: <html>" + std::string(64 * 1024 * 1024, 'y');
  EXPECT_TRUE(is_too_long_to_show(page));
  const std::string shown = shown_text(page);
  // The page is ASCII, so a byte substr equals a character cut here. The note comes on top of the
  // bound.
  EXPECT_EQ(shown, page.substr(0, bound) + " \u2026 (cut: the whole text is in the diagnostic log)");
  EXPECT_TRUE(utf8::is_valid(shown_text(accented + "\xC3\xA9")));
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  // The characters end at bytes 1, 3, 6, 10 and 11. A limit of 5 falls inside the euro sign and
  // backs up to 3; 9 falls inside the emoji and backs up to 6.
  const std::vector<std::pair<std::size_t, std::string>> by_bytes = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, "a\xC3\xA9\xE2\x82\xAC"},
      {9, "a\xC3\xA9\xE2\x82\xAC"}, {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {99, text}};
  for (const auto& [bytes, expected] : by_bytes)
    EXPECT_EQ(utf8::prefix_bytes(text, bytes), expected) << bytes;
  const std::vector<std::pair<std::size_t, std::string>> by_characters = {
      {0, ""}, {2, "a\xC3\xA9"}, {4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {5, text}};
  for (const auto& [characters, expected] : by_characters)
    EXPECT_EQ(utf8::prefix_characters(text, characters), expected) << characters;
  // Stray continuation bytes count one each and are never run past without end.
  EXPECT_EQ(utf8::prefix_characters("\x80\x80\x80\x80\x80", 2), "\x80\x80\x80\x80\x80");
}

}  // namespace
}  // namespace vantorel
