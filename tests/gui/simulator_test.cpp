// The simulator as the app's child: where its executable is found, the base URL it prints first
// (read with a time-out), and the clear texts when it cannot start, prints something else or dies.
// Scripts stand in for vantorel-sim here; demo_test.cpp runs the real one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "demo/simulator.h"
#include "support/temp_dir.h"

namespace vantorel::gui::test {
namespace {

using namespace std::chrono_literals;

// Creates the missing parent directories, replaces an existing file's content and sets the mode
// explicitly, so the result does not depend on the umask.
void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the text is written out and
  // the file closed before the mode changes and before a test executes it.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// The finder is given only the bin directory. It checks there first and then in the neighbouring
// sim directory, so each case builds both under a common root.
TEST(FindSimulator, LooksBesideTheExecutableThenInTheBuildTree) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> files;  // relative path, executable
    std::optional<std::string> found;                 // relative path
  };
  // The first case has a runnable file in both places, which proves the order. The last one has a
  // runnable file whose name merely starts with vantorel-sim, which must not match.
  const std::vector<Case> cases = {
      {"installed beside", {{"bin/vantorel-sim", true}, {"sim/vantorel-sim", true}}, "bin/vantorel-sim"},
      {"build tree", {{"sim/vantorel-sim", true}}, "sim/vantorel-sim"},
      {"a file that cannot run is passed over", {{"bin/vantorel-sim", false}, {"sim/vantorel-sim", true}},
       "sim/vantorel-sim"},
      {"nowhere", {{"bin/vantorel-simulator", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root for each case keeps the files of one case from satisfying the next.
    vantorel::test::TempDir root;
    // Made up front because the build tree case puts nothing into bin, yet bin is still the
    // directory handed to the finder.
    std::filesystem::create_directories(root.path() / "bin");
    for (const auto& [file, executable] : c.files) write_file(root.path() / file, "#!/bin/sh\n", executable);
    const auto found = find_simulator(root.path() / "bin");
    if (c.found) {
      ASSERT_TRUE(found) << found.error();
      // Both sides are made canonical, so a result spelled with ".." or reached through a symlink
      // still compares equal.
      EXPECT_EQ(std::filesystem::canonical(*found), std::filesystem::canonical(root.path() / *c.found));
    } else {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error(), "vantorel-sim was not found in " + (root.path() / "bin").string() +
                                   " nor in " + (root.path() / "sim").string());
    }
  }
}

class SimulatorLaunch : public ::testing::Test {
 protected:
  // A stand-in for vantorel-sim: a shell script that gets the real arguments and environment.
  ChildPlan script(const std::string& body) {
    // The path is the same on every call, so a second script within one test overwrites the first.
    const auto program = dir_.path() / "vantorel-sim";
    write_file(program, "#!/bin/sh\n" + body + "\n", true);
    return simulator_spec(program, Credentials{"demo-user", "pass word"});
  }

  vantorel::test::TempDir dir_;
};

// The script prints its address first, then exits with 9 unless the password variable holds the
// exact value, space included. The exec turns the shell itself into sleep, so the process that
// gets stopped is the one that was launched.
TEST_F(SimulatorLaunch, ReadsTheBaseUrlAndStopsTheChild) {
  // The password comes through the environment; the command line names only the variable.
  auto plan = script(
      R"(echo "http://127.0.0.1:4321"; echo "$*" >&2; [ "$VANTOREL_SIM_PASSWORD" = "pass word" ] || exit 9; exec sleep 600)");
  auto simulator = Simulator::launch(plan, 30s, nullptr);
  ASSERT_TRUE(simulator) << simulator.error();
  EXPECT_EQ((*simulator)->base_url(), "http://127.0.0.1:4321");
  EXPECT_TRUE((*simulator)->running());
  for (const auto& arg : plan.args) EXPECT_EQ(arg.find("pass word"), std::string::npos) << arg;
  EXPECT_NE(std::find(plan.args.begin(), plan.args.end(), "--exit-with-stdin"), plan.args.end());
  (*simulator)->stop();
  EXPECT_FALSE((*simulator)->running());
}

TEST_F(SimulatorLaunch, AChildThatCannotServeGivesAClearError) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // A child that ends early is described by its exit status plus what it wrote to stderr, or by
  // its signal. A child that stays alive is judged by its first line: an http URL is still refused
  // when its host is not this machine.
  const std::vector<Case> cases = {
      {"exits before its address", "echo 'vantorel-sim: port in use' >&2; exit 3",
       "vantorel-sim exited with status 3: vantorel-sim: port in use"},
      {"killed before its address", "kill -9 $$", "vantorel-sim was killed by signal 9"},
      {"prints something else", "echo hello; exec sleep 600",
       "vantorel-sim printed \"hello\" instead of its address"},
      {"a remote address", "echo http://203.0.113.5:80; exec sleep 600",
       "vantorel-sim printed \"http://203.0.113.5:80\" instead of its address"},
      {"prints nothing in time", "exec sleep 600", "vantorel-sim printed nothing within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the silent child uses up the whole second, and that limit reappears in its message as
    // "within 1 s".
    auto simulator = Simulator::launch(script(c.body), 1s, nullptr);
    ASSERT_FALSE(simulator);
    EXPECT_EQ(simulator.error(), c.error);
  }
}

TEST_F(SimulatorLaunch, AProgramThatCannotRunIsNamed) {
  // Executing a missing path and executing a directory fail with different system errors, and the
  // system's own text must reach the message behind the full path.
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir_.path() / "missing", "No such file or directory"},
      {dir_.path(), "Permission denied"},
  };
  for (const auto& [program, reason] : cases) {
    auto simulator = Simulator::launch(simulator_spec(program, Credentials{"u", "p"}), 5s, nullptr);
    ASSERT_FALSE(simulator);
    EXPECT_EQ(simulator.error(), "Cannot start " + program.string() + ": " + reason);
  }
}

TEST_F(SimulatorLaunch, ADeathAfterStartIsReportedAndAStopIsNot) {
  // These three are captured by reference, so they are declared before the simulators: locals are
  // destroyed in reverse order, and a late callback still finds them alive.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> exits;
  const auto on_exit = [&](const std::string& how) {
    std::lock_guard lock(mutex);
    exits.push_back(how);
    changed.notify_all();
  };
  // A stop, even one that has to kill, is the app's own doing: not reported.
  auto stopped = Simulator::launch(script("echo http://127.0.0.1:2; trap '' TERM; exec sleep 600"), 30s, on_exit);
  // A signal ignored through trap stays ignored across exec, so sleep does not react to TERM
  // either. With a grace time of 0 ms the stop has to end it by force.
  ASSERT_TRUE(stopped) << stopped.error();
  (*stopped)->stop(0ms);
  EXPECT_FALSE((*stopped)->running());

  // Dies by itself once the test says so.
  const auto signal_file = dir_.path() / "die";
  // The child prints its address, so the launch succeeds, and then polls every 0.05 s for the
  // file. That puts the death after the start, at a moment the test picks.
  auto dying = Simulator::launch(
      script("echo http://127.0.0.1:1; while [ ! -e '" + signal_file.string() +
             "' ]; do sleep 0.05; done; echo crashed >&2; exit 7"),
      30s, on_exit);
  ASSERT_TRUE(dying) << dying.error();
  write_file(signal_file, "", false);
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a callback that ran before the wait began, when the notification
    // would otherwise be missed.
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return !exits.empty(); }));
  }
  // Comparing the whole list checks two things: the crash was reported once with its stderr text,
  // and the earlier forced stop added no entry.
  EXPECT_EQ(exits, std::vector<std::string>{"vantorel-sim exited with status 7: crashed"});
  EXPECT_FALSE((*dying)->running());
}

}  // namespace
}  // namespace vantorel::gui::test
