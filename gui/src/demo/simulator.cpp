/*
 * Finds the simulator's executable, builds its command line and runs it under a keeper thread.
 * launch waits until that thread has posted either the printed loopback URL or an error in Shared;
 * the keeper then blocks until the child ends. stop works through the same mutex and condition
 * variable: it sets stopping, ends the child and joins the thread.
 */
#include "demo/simulator.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "debug.h"

namespace vantorel::gui {

namespace {

constexpr const char* kSimulatorName = "vantorel-sim";
// The password travels in the child's environment, which only its owner can read, not on the
// command line, which every user of the machine can.
constexpr const char* kPasswordVariable = "VANTOREL_SIM_PASSWORD";

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Each prefix includes the colon before the port, so a longer host name that merely begins like
// the loopback address does not match.
bool is_loopback_url(const std::string& line) {
  for (const char* prefix : {"http://127.0.0.1:", "https://127.0.0.1:", "http://[::1]:", "https://[::1]:"}) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> find_simulator(
    const std::filesystem::path& executable_dir) {
  const auto beside = executable_dir / kSimulatorName;
  if (is_executable_file(beside)) return beside;
  // From /build/gui this gives /build/sim/vantorel-sim, worked out on the text of the path alone.
  const auto built = (executable_dir / ".." / "sim" / kSimulatorName).lexically_normal();
  if (is_executable_file(built)) return built;
  return tl::unexpected(fmt::format("{} was not found in {} nor in {}", kSimulatorName,
                                    executable_dir.string(), built.parent_path().string()));
}

std::filesystem::path executable_dir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

ChildPlan simulator_spec(const std::filesystem::path& program, const Credentials& credentials) {
  ChildPlan plan;
  plan.program = program;
  // Port 0 leaves the port open, so the address is known only from the line the child prints.
  plan.args = {"--host", "127.0.0.1", "--port", "0", "--exit-with-stdin",
               "--user", credentials.username, "--password-env", kPasswordVariable};
  plan.env = {{kPasswordVariable, credentials.password}};
  plan.error_tag = "[demo] vantorel-sim: ";
  return plan;
}

// Held by both the Simulator and the keeper's lambda, so it lasts until the later of the two is
// gone. started is set no later than ended.
struct Simulator::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  ChildProcess* child = nullptr;  // owned by the keeper thread's frame while it runs
  std::optional<tl::expected<std::string, std::string>> started;
  bool ended = false;
  bool stopping = false;
};

tl::expected<std::unique_ptr<Simulator>, std::string> Simulator::launch(
    ChildPlan plan, std::chrono::milliseconds start_timeout, OnExit on_exit) {
  std::unique_ptr<Simulator> simulator(new Simulator());
  auto shared = std::make_shared<Shared>();
  simulator->shared_ = shared;

  // The child is started on this thread and the kernel ends it when this thread ends
  // (PR_SET_PDEATHSIG): the thread lives exactly as long as the simulator.
  simulator->keeper_ = std::thread([shared, plan = std::move(plan), start_timeout,
                                    on_exit = std::move(on_exit)] {
    try {
      auto child = ChildProcess::start(plan);
      if (!child) {
        std::lock_guard lock(shared->mutex);
        shared->started = tl::unexpected(child.error());
        shared->ended = true;
        shared->changed.notify_all();
        return;
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->child = child->get();
      }
      auto line = (*child)->first_line(start_timeout);
      if (line && !is_loopback_url(*line)) {
        line = tl::unexpected(
            fmt::format("{} printed \"{}\" instead of its address", kSimulatorName, *line));
      }
      const bool usable = line.has_value();
      // A child without a usable address may still be running; unless it is killed, wait_for_exit
      // would wait for it, and launch in turn for this thread.
      if (!usable) (*child)->kill();
      {
        std::lock_guard lock(shared->mutex);
        shared->started = line;
      }
      shared->changed.notify_all();

      const std::string how = (*child)->wait_for_exit();
      bool asked = false;
      {
        // Clearing the pointer under the lock, before the object is destroyed, keeps stop() from
        // using a dead child.
        std::lock_guard lock(shared->mutex);
        asked = shared->stopping;
        shared->child = nullptr;
      }
      child->reset();
      {
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
      }
      shared->changed.notify_all();
      // Called without the lock and after ended is set, so running() already answers false here.
      // The callback must not stop or destroy this Simulator, as that would join the keeper thread
      // from itself.
      if (usable && !asked && on_exit) on_exit(fmt::format("{} {}", kSimulatorName, how));
    } catch (const std::exception& error) {
      log_always(fmt::format("[demo] the simulator's keeper failed: {}", error.what()));
      std::lock_guard lock(shared->mutex);
      // launch may still be waiting for started, so a failure has to fill it; a result already
      // posted is kept.
      if (!shared->started) shared->started = tl::unexpected(std::string(error.what()));
      shared->ended = true;
      shared->changed.notify_all();
    }
  });

  std::unique_lock lock(shared->mutex);
  shared->changed.wait(lock, [&] { return shared->started.has_value(); });
  if (!*shared->started) {
    // The error is copied and the lock released before the join, because the keeper needs the
    // mutex to finish.
    std::string error = shared->started->error();
    lock.unlock();
    simulator->keeper_.join();
    return tl::unexpected(std::move(error));
  }
  simulator->base_url_ = **shared->started;
  return simulator;
}

Simulator::~Simulator() { stop(); }

bool Simulator::running() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->ended;
}

void Simulator::stop(std::chrono::milliseconds grace) {
  // Already joined, as when the destructor follows an explicit stop.
  if (!keeper_.joinable()) return;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    // The keeper must take this mutex before it destroys the child, so the pointer stays valid
    // here. wait_for gives the mutex up meanwhile, hence the second null test before the kill.
    if (shared_->child != nullptr) shared_->child->terminate();
    if (!shared_->changed.wait_for(lock, grace, [&] { return shared_->ended; }) &&
        shared_->child != nullptr) {
      shared_->child->kill();
    }
  }
  keeper_.join();
}

}  // namespace vantorel::gui
