// Runs a scenario of the current test binary in a fresh child process, for what one process can
// observe only once (a value cached at first use, such as debug_enabled()) and for capturing what
// the code writes to standard error. Safe from the test's main thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test {

struct ChildOutput {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// One change to the child's environment: a value sets the variable, nullopt removes it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Starts this executable again with VANTOREL_TEST_CHILD=scenario and the given changes, and waits
// for it. The scenario, defined with VANTOREL_CHILD_SCENARIO, runs before main and exits.
ChildOutput run_child_scenario(const std::string& scenario, const std::vector<EnvChange>& env);

// Runs body and exits the process when this process is the child started for name; otherwise
// returns false and the test binary goes on as usual.
bool run_if_child(const char* name, void (*body)());

}  // namespace vantorel::test

// Defines a scenario run in a child process (see run_child_scenario). The body writes what the
// parent checks to standard error or standard output; it runs before main, without GoogleTest.
#define VANTOREL_CHILD_SCENARIO(name)                                                  \
  static void name##_child_body();                                                     \
  [[maybe_unused]] static const bool name##_child_registered =                         \
      ::vantorel::test::run_if_child(#name, &name##_child_body);                       \
  static void name##_child_body()
