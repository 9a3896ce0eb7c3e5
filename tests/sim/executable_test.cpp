// vantorel-sim as a process: the base URL as the first line of its output, scripting through the
// control endpoints, and its end when standard input closes or SIGTERM arrives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "client.h"

extern char** environ;

namespace vantorel::sim::test {
namespace {

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  std::string first_line;
};

Child spawn_sim(std::vector<std::string> args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  args.insert(args.begin(), VANTOREL_SIM_EXECUTABLE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("spawn failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.stdin_fd = in[1];
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') child.first_line += c;
  close(out[0]);
  return child;
}

// The exit status, or nothing when the child was still running after the time given.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

TEST(SimExecutable, ServesItsBaseUrlTakesScriptsAndEndsWithItsInput) {
  auto child = spawn_sim({"--control", "--exit-with-stdin", "--user", "u1", "--password", "p1",
                          "--quote-rate", "0", "--walk-symbols", "3"});
  ASSERT_EQ(child.first_line.rfind("http://127.0.0.1:", 0), 0u) << child.first_line;
  const std::string base = child.first_line;

  const auto rule = http("POST", base + "/__sim/rules", {},
                         R"({"method":"POST","path":"/api/auth/login","times":1,"answer":{"status":500,"body":"down"}})");
  EXPECT_EQ(rule.status, 200) << rule.body;
  const Headers json_type{{"Content-Type", "application/json"}};
  EXPECT_EQ(http("POST", base + "/api/auth/login", json_type, R"({"password":"p1","username":"u1"})").status, 500);
  const auto login = http("POST", base + "/api/auth/login", json_type, R"({"password":"p1","username":"u1"})");
  EXPECT_EQ(login.json()["loginInfoTO"]["successful"], true) << login.body;

  const auto recorded = http("GET", base + "/__sim/requests").json();
  ASSERT_EQ(recorded.size(), 2u) << recorded;  // the control requests are not recorded
  EXPECT_EQ(recorded[1]["target"], "/api/auth/login");
  EXPECT_EQ(http("POST", base + "/__sim/burst", {}, R"({"mode":"loud"})").status, 400);

  // The walk's rate is set from outside; the answer names the symbols that move.
  const auto walk = http("POST", base + "/__sim/walk", {}, R"({"rate":50})");
  ASSERT_EQ(walk.status, 200) << walk.body;
  EXPECT_EQ(walk.json()["symbols"].size(), 3u) << walk.body;
  EXPECT_EQ(http("POST", base + "/__sim/walk", {}, R"({"rate":0})").json()["rate"], 0.0);
  EXPECT_EQ(http("POST", base + "/__sim/walk", {}, R"({"rate":-1})").status, 400);
  EXPECT_EQ(http("POST", base + "/__sim/walk", {}, R"({"rate":"fast"})").status, 400);
  // The books' and prints' own rates likewise; a rate left out keeps its value.
  const auto tape = http("POST", base + "/__sim/tape", {}, R"({"depthRate":20,"printRate":100})");
  ASSERT_EQ(tape.status, 200) << tape.body;
  const auto kept = http("POST", base + "/__sim/tape", {}, R"({"printRate":1000})").json();
  EXPECT_EQ(kept["depthRate"], 20.0) << kept;
  EXPECT_EQ(kept["printRate"], 1000.0) << kept;
  EXPECT_EQ(http("POST", base + "/__sim/tape", {}, R"({"printRate":-5})").status, 400);
  EXPECT_EQ(http("POST", base + "/__sim/tape", {}, R"({"depthRate":"many"})").status, 400);

  close(child.stdin_fd);
  EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(30)), 0);
}

TEST(SimExecutable, EndsOnSigtermAndRefusesANonLoopbackHost) {
  auto child = spawn_sim({});
  ASSERT_FALSE(child.first_line.empty());
  // Without --control the scripting paths are ordinary pages of the platform.
  EXPECT_EQ(http("GET", child.first_line + "/__sim/requests").body.find("\"sequence\""), std::string::npos);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(30)), 0);
  close(child.stdin_fd);

  auto refused = spawn_sim({"--host", "0.0.0.0"});
  EXPECT_EQ(refused.first_line, "");
  EXPECT_NE(wait_exit(refused.pid, std::chrono::seconds(30)), 0);
  close(refused.stdin_fd);
}

}  // namespace
}  // namespace vantorel::sim::test
