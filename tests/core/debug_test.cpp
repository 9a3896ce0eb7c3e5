/*
 * Checks what switches debug output on and how diagnostic lines reach standard error: stamped or
 * plain, whole under contention, cut at a bound, and harmless when the reader is gone. The debug
 * answer is kept for the life of a process, so tests that depend on it start a named scenario in a
 * child process and judge its exit code and captured output. The name given to the scenario macro
 * must match the string passed to run_child_scenario. Formatting tests capture standard error in
 * this process instead, and those that change TZ restore it afterwards.
 */
#include "debug.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include "size_limits.h"
#include "state.h"
#include "support/child_process.h"

namespace vantorel {
namespace {

// Null stands for a variable that is not set. The last two cases differ in encoding: C3 A9 is a
// valid two-byte UTF-8 sequence, while the byte FF can never occur in UTF-8.
TEST(DebugEnabled, ValueRules) {
  EXPECT_FALSE(detail::debug_value_enables(nullptr));
  EXPECT_TRUE(detail::debug_value_enables(""));
  EXPECT_TRUE(detail::debug_value_enables("1"));
  EXPECT_TRUE(detail::debug_value_enables("0")) << "any value switches it on";
  EXPECT_TRUE(detail::debug_value_enables("caf\xC3\xA9"));
  EXPECT_FALSE(detail::debug_value_enables("\xff")) << "not valid text";
}

// The first answer stays for the life of the process, whatever happens to the variable later.
// Several threads ask first at once; all must agree.
bool first_answer_racing() {
  std::vector<std::thread> threads;
  // Elements are char, not bool: vector<bool> packs its elements into shared words, so threads
  // writing neighbouring answers would race.
  std::vector<char> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = debug_enabled(); });
  }
  for (auto& thread : threads) thread.join();
  for (char answer : answers) {
    // The extra line fails the parent test, which compares the child's standard error exactly.
    if (answer != answers[0]) write_line("threads disagreed");
  }
  return answers[0];
}

void report(bool first, bool later) {
  write_line(std::string("first=") + (first ? "on" : "off") + " later=" + (later ? "on" : "off"));
}

VANTOREL_CHILD_SCENARIO(debug_switched_on_late) {
  const bool first = first_answer_racing();
  setenv("VANTOREL_DEBUG", "1", 1);
  AppState state;
  // Applying settings gives the state code a reason to log, so the parent sees whether that code
  // follows the kept answer too, not just debug_enabled().
  state.apply(event::UserSettings{});
  report(first, debug_enabled());
}

VANTOREL_CHILD_SCENARIO(debug_switched_off_late) {
  const bool first = first_answer_racing();
  unsetenv("VANTOREL_DEBUG");
  AppState state;
  state.apply(event::UserSettings{});
  report(first, debug_enabled());
}

TEST(DebugEnabled, ReadOnceAndKept) {
  const auto off = test::run_child_scenario("debug_switched_on_late", {{"VANTOREL_DEBUG", std::nullopt}});
  EXPECT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.err, "first=off later=off\n");

  // An empty value still counts as on. The state line appears although the variable was removed
  // before the event was applied.
  const auto on = test::run_child_scenario("debug_switched_off_late", {{"VANTOREL_DEBUG", ""}});
  EXPECT_EQ(on.exit_code, 0);
  EXPECT_EQ(on.err, "[state] USER_SETTINGS: 0 keys\nfirst=on later=on\n");

  const auto invalid =
      test::run_child_scenario("debug_switched_off_late", {{"VANTOREL_DEBUG", "\xff"}});
  EXPECT_EQ(invalid.err, "first=off later=off\n");
}

// Restores TZ when a test that changes it ends.
class TimeZoneGuard {
 public:
  TimeZoneGuard() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~TimeZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing the variable alone may leave the C library on the zone it cached; tzset makes it
    // read TZ again.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Leaves TZ changed for the whole process, so the caller must hold a TimeZoneGuard.
std::string log_line_in_zone(const char* tz, std::string_view message) {
  setenv("TZ", tz, 1);
  testing::internal::CaptureStderr();
  log_always(message);
  return testing::internal::GetCapturedStderr();
}

// Seconds since the epoch of a "YYYY-mm-dd HH:MM:SS" stamp read as if it were UTC.
std::int64_t naive_seconds(const std::string& stamp) {
  // Zeroed first because strptime fills in only the fields its format names. timegm ignores TZ;
  // mktime would apply the zone and hide the offset being measured.
  std::tm parts{};
  strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
  return static_cast<std::int64_t>(timegm(&parts));
}

TEST(LogAlways, StampedLineInLocalTimeWithOneNewline) {
  TimeZoneGuard guard;
  // The message group uses [^]* because a dot does not match a newline in this regex grammar, and
  // the first message contains one.
  const std::regex shape(R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.\d{3}\] ([^]*))");
  const std::string utc = log_line_in_zone("UTC0", "first\nsecond");
  // POSIX zone strings count hours west of UTC as positive, so IST-5:30 is five and a half hours
  // ahead: 19800 seconds.
  const std::string india = log_line_in_zone("IST-5:30", "[sls] quote");
  std::smatch utc_parts;
  std::smatch india_parts;
  ASSERT_TRUE(std::regex_match(utc, utc_parts, shape)) << utc;
  ASSERT_TRUE(std::regex_match(india, india_parts, shape)) << india;
  EXPECT_EQ(utc_parts[2], "first\nsecond\n") << "message as is, one newline appended";
  EXPECT_EQ(india_parts[2], "[sls] quote\n");

  // The stamps follow TZ: +05:30 apart, give or take the moments between the two calls.
  const std::int64_t offset = naive_seconds(india_parts[1]) - naive_seconds(utc_parts[1]);
  EXPECT_NEAR(static_cast<double>(offset), 5.5 * 3600, 60.0);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_NEAR(static_cast<double>(naive_seconds(utc_parts[1])), static_cast<double>(now), 300.0);
}

VANTOREL_CHILD_SCENARIO(log_always_without_debug) { log_always("[ws] stream ended"); }

TEST(LogAlways, WritesWhateverTheDebugSetting) {
  const auto child =
      test::run_child_scenario("log_always_without_debug", {{"VANTOREL_DEBUG", std::nullopt}});
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_TRUE(std::regex_match(
      child.err, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[ws\] stream ended\n)")))
      << child.err;
}

// Standard error is a pipe whose reader has gone (the trader quit the pager the output went to).
// SIGPIPE is set to its default action, which ends the process, as in a program that never chose.
VANTOREL_CHILD_SCENARIO(lines_to_a_pipe_nobody_reads) {
  std::signal(SIGPIPE, SIG_DFL);
  int ends[2];
  if (pipe(ends) != 0) return;
  close(ends[0]);
  // Standard error becomes the pipe's only write end, with the read end already closed, so each
  // write to it meets a broken pipe. The result therefore has to go to standard output.
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  log_always("[ws] stream ended");
  write_line("[refresh] done");
  sigset_t mask;
  // With a null set this only reads the current mask. A SIGPIPE left blocked or pending would show
  // as 1 in the line printed below.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  sigset_t pending;
  sigpending(&pending);
  std::printf("alive blocked=%d pending=%d\n", sigismember(&mask, SIGPIPE),
              sigismember(&pending, SIGPIPE));
  std::fflush(stdout);
}

TEST(DiagnosticLines, ABrokenPipeDropsTheLineAndKeepsTheProcess) {
  const auto child = test::run_child_scenario("lines_to_a_pipe_nobody_reads", {});
  EXPECT_EQ(child.exit_code, 0) << "ended by SIGPIPE";
  EXPECT_EQ(child.out, "alive blocked=0 pending=0\n") << "signal mask left as it was";
}

// Lines far longer than a pipe's buffer, from several threads at once: the kernel splits such
// writes, so only the line writer itself can keep them whole.
constexpr int kLongLineThreads = 4;
constexpr int kLongLinesEach = 8;
// Must also stay within limits::log_line_bytes, or the lines would be shortened and fail the
// length check.
constexpr std::size_t kLongLineLength = 150'000;

VANTOREL_CHILD_SCENARIO(long_lines_from_many_threads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kLongLineThreads; ++t) {
    threads.emplace_back([t] {
      const std::string line(kLongLineLength, static_cast<char>('a' + t));
      // Even threads use write_line and odd ones log_always, so the two functions must keep out of
      // each other's lines as well as their own.
      for (int i = 0; i < kLongLinesEach; ++i) (t % 2 == 0 ? write_line(line) : log_always(line));
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(DiagnosticLines, LongLinesFromManyThreadsStayWhole) {
  const auto child = test::run_child_scenario("long_lines_from_many_threads", {});
  EXPECT_EQ(child.exit_code, 0);
  int lines = 0;
  std::size_t start = 0;
  while (start < child.err.size()) {
    const std::size_t end = child.err.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    std::string line = child.err.substr(start, end - start);
    start = end + 1;
    // The stamp is 26 characters, bracket to space, and is removed so that both kinds of line have
    // the same expected length.
    if (line.front() == '[') line.erase(0, line.find("] ") + 2);  // log_always's stamp
    ASSERT_EQ(line.size(), kLongLineLength) << "line " << lines << " was cut or mixed";
    EXPECT_EQ(line.find_first_not_of(line.front()), std::string::npos)
        << "line " << lines << " mixes threads";
    ++lines;
  }
  EXPECT_EQ(lines, kLongLineThreads * kLongLinesEach);
}

TEST(DiagnosticLines, ALineLongerThanTheBoundKeepsItsBeginningAndSaysWhatWasLeft) {
  // A character of two bytes across the bound is not cut in two.
  const std::string message = std::string(limits::log_line_bytes - 1, 'a') + "\xC3\xA9" +
                              std::string(1000, 'b');
  testing::internal::CaptureStderr();
  write_line(message);
  log_always(message);
  const std::string err = testing::internal::GetCapturedStderr();
  // The two-byte character starts on the last byte within the bound, so it is dropped whole: 2 +
  // 1000 = 1002 bytes left out.
  const std::string expected = std::string(limits::log_line_bytes - 1, 'a') +
                               " [... 1002 more bytes not logged]\n";
  // Guards the subtraction below, which would wrap around if the output were shorter than one
  // expected line.
  ASSERT_GT(err.size(), expected.size());
  EXPECT_EQ(err.substr(0, expected.size()), expected);
  // Comparing only the tail skips log_always's stamp, and shows that the stamp does not use up any
  // of the message's bound.
  EXPECT_EQ(err.substr(err.size() - expected.size()), expected) << "log_always too";
}

TEST(WriteLine, AppendsOneNewline) {
  testing::internal::CaptureStderr();
  write_line("[refresh] done");
  write_line("two\nlines");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[refresh] done\ntwo\nlines\n");
}

}  // namespace
}  // namespace vantorel
