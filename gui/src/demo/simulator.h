// The simulated DXtrade platform (vantorel-sim) as a child of the app: where its executable is,
// how it is started (loopback, a free port, the demo credentials, the password in its environment
// rather than on its command line), and one running instance kept by a thread of its own, which
// reads the base URL the simulator prints first and then watches it until it ends.
//
// Thread safety: a Simulator may be used from any thread; stop() and the destructor wait for the
// keeper thread, so they must not run on it (that is, not inside the on_exit callback).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <tl/expected.hpp>

#include "credentials.h"
#include "demo/child_process.h"

namespace vantorel::gui {

// vantorel-sim beside the running executable (an installed app), else in the build tree
// (gui/../sim/). The error names both places looked at.
tl::expected<std::filesystem::path, std::string> find_simulator(
    const std::filesystem::path& executable_dir);

// The folder of the running executable (/proc/self/exe).
std::filesystem::path executable_dir();

// How the app starts the simulator for a demo.
ChildPlan simulator_spec(const std::filesystem::path& program, const Credentials& credentials);

class Simulator {
 public:
  // Called on the keeper thread when the simulator ended without being asked to, with how it ended
  // ("vantorel-sim exited with status 1: ...").
  using OnExit = std::function<void(const std::string& how)>;

  // Starts the child and waits (at most start_timeout) for its first line, which must be a loopback
  // http(s) address. Errors are texts for the trader.
  static tl::expected<std::unique_ptr<Simulator>, std::string> launch(
      ChildPlan plan, std::chrono::milliseconds start_timeout, OnExit on_exit);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& base_url() const { return base_url_; }
  // False once the child has ended.
  bool running() const;
  // Asks the simulator to end (input closed, SIGTERM), waits up to `grace`, then kills it; returns
  // once it is reaped. Idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  struct Shared;
  Simulator() = default;
  std::shared_ptr<Shared> shared_;
  std::string base_url_;
  std::thread keeper_;
};

}  // namespace vantorel::gui
