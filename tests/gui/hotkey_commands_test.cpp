// The hotkey checker's back end: check_hotkeys hands the page's key names to the keyboard layout
// and answers what it says; report_hotkey_problems writes one diagnostic line per problem. The
// names of keys the page writes as words, and the keypad's twins of characters.
#include "settings/hotkey_commands.h"

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "settings/keyboard_layout.h"

namespace vantorel::gui::test {
namespace {

// Tests the hotkey functions through a GuiState built from an in-memory credential store and a
// layout callback that each test supplies. The callbacks record or count their calls, so a test
// can check both the answer and whether the layout was consulted at all. The reporting test
// captures stderr and takes the written lines apart again. The name tests run tables through the
// two lookup functions, where nullopt means that a key has no keysym there.
std::shared_ptr<GuiState> gui_with_layout(KeyboardLayout layout) {
  GuiServices services;
  services.credentials = std::make_shared<MemoryCredentialStore>();
  services.keyboard_layout = std::move(layout);
  return GuiState::create(std::nullopt, std::move(services));
}

TEST(CheckHotkeys, AnswersTheLayoutsViewOfEachKeyInOrder) {
  std::vector<std::vector<std::string>> asked;
  auto gui = gui_with_layout([&](const std::vector<std::string>& keys) {
    asked.push_back(keys);
    std::vector<KeyOnLayout> out;
    // Only "Foo" is unknown, only "1" is plain and only "!" needs shift, so the three flags cannot
    // be swapped without changing the JSON below.
    for (const auto& key : keys) out.push_back({key, key != "Foo", key == "1", key == "!"});
    return tl::expected<std::vector<KeyOnLayout>, std::string>(out);
  });
  const auto answer = check_hotkeys(*gui, {"!", "1", "Foo"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(to_json_text(*answer),
            R"([{"key":"!","known":true,"plain":false,"shift":true},)"
            R"({"key":"1","known":true,"plain":true,"shift":false},)"
            R"({"key":"Foo","known":false,"plain":false,"shift":false}])");
  // One inner list: the layout is asked once with the whole batch, not once per key.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"!", "1", "Foo"}}));
}

TEST(CheckHotkeys, RefusalsSayWhyAndDoNotAskTheLayout) {
  int asked = 0;
  auto gui = gui_with_layout([&](const std::vector<std::string>&) {
    ++asked;
    return tl::expected<std::vector<KeyOnLayout>, std::string>(
        tl::unexpected(std::string("No display: the keyboard layout cannot be read")));
  });
  EXPECT_EQ(check_hotkeys(*gui, std::vector<std::string>(257, "A")).error(),
            "Too many keys to check (at most 256)");
  // One overlong name refuses the whole list, although "A" alone would pass.
  EXPECT_EQ(check_hotkeys(*gui, {"A", std::string(301, 'x')}).error(), "A key name is too long to check");
  // Read before the next call, so a zero here shows that both limits are applied ahead of the
  // layout.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(check_hotkeys(*gui, {"A"}).error(),
            "Keyboard layout unknown: No display: the keyboard layout cannot be read");
  EXPECT_EQ(asked, 1);
  // A layout made from {} gets a fixed reason of its own instead of one supplied by a callback.
  EXPECT_EQ(check_hotkeys(*gui_with_layout({}), {"A"}).error(),
            "Keyboard layout unknown: there is no window to ask");
}

TEST(ReportHotkeyProblems, OneLinePerProblemWhateverTheTextHolds) {
  testing::internal::CaptureStderr();
  const std::string long_problem = std::string(299, 'x') + "\u00e9\u00e9";  // byte 300 is inside an é
  ASSERT_TRUE(report_hotkey_problems({"Shift+! (limit_buy): Never runs: row 2 has the same key",
                                      "A\nforged line\r\x1b[31m", long_problem}));
  const std::string written = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  // Collects only text that ends in a newline, so a forged line break inside a problem would raise
  // the count above three.
  for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(written.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u) << written;
  // Each line is "[time stamp] [hotkeys] problem".
  const auto problem = [](const std::string& line) { return line.substr(line.find("] ") + 2); };
  EXPECT_EQ(problem(lines[0]), "[hotkeys] Shift+! (limit_buy): Never runs: row 2 has the same key");
  // Newline, carriage return and escape each become one space, hence the two spaces before "[31m".
  EXPECT_EQ(problem(lines[1]), "[hotkeys] A forged line  [31m");
  // The input is 299 + 2 + 2 = 303 bytes. Cutting at 300 would leave half a character, so the cut
  // falls back to 299 before the dots are added.
  EXPECT_EQ(problem(lines[2]), "[hotkeys] " + std::string(299, 'x') + "...");

  testing::internal::CaptureStderr();
  // One problem over the limit refuses the batch as a whole; the first 256 are not written either.
  EXPECT_EQ(report_hotkey_problems(std::vector<std::string>(257, "p")).error(),
            "Too many problems to report (at most 256)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KeyboardLayoutNames, WordsTheBrowserUsesMapToKeysyms) {
  // Names match exactly: case counts, function keys run no further than F35 and take no leading
  // zero, and single characters are not words.
  const std::vector<std::pair<std::string, std::optional<std::string>>> named = {
      {"Enter", "Return"}, {"ArrowUp", "Up"},   {"PageDown", "Page_Down"}, {"Backspace", "BackSpace"},
      {"F1", "F1"},        {"F35", "F35"},      {"F36", std::nullopt},     {"F0", std::nullopt},
      {"F05", std::nullopt}, {"Foo", std::nullopt}, {"enter", std::nullopt}, {"a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, keysym] : named) EXPECT_EQ(keysym_name_for(key), keysym) << key;
  const std::vector<std::pair<std::string, std::optional<std::string>>> keypad = {
      {"1", "KP_1"}, {"0", "KP_0"}, {"+", "KP_Add"}, {".", "KP_Decimal"}, {"a", std::nullopt}, {"!", std::nullopt},
  };
  for (const auto& [key, keysym] : keypad) EXPECT_EQ(keypad_keysym_name_for(key), keysym) << key;
}

}  // namespace
}  // namespace vantorel::gui::test
