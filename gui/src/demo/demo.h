// Demo mode: the app trades on a simulated market. vantorel-sim runs as a child on a free loopback
// port with credentials made up in memory, and the real DXtrade connector logs into it. While the
// demo is on, the trader's configuration file, secret store and order journal are never read or
// written: the configuration is held in memory, the credentials are the demo's, and the journal is
// a file in a private temporary folder that goes when the app ends.
//
// Thread safety: every member may be called from any thread. ensure_simulator blocks while a
// simulator starts (up to the start time-out); stop() blocks until the simulator is reaped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "config.h"
#include "credentials.h"
#include "demo/simulator.h"
#include "dxtrade/connector.h"
#include "error.h"
#include "state.h"
#include "util/json.h"

namespace vantorel::gui {

// The demo's private folders are named with this prefix inside the temporary directory and hold
// a file with the owning process's id, so that folders left behind by a killed app can be told
// from those of a demo still running.
inline constexpr const char* kDemoFolderPrefix = "vantorel-demo-";
inline constexpr const char* kDemoOwnerFile = "owner.pid";

// Removes the demo folders in `base` left behind by apps that are gone: a real directory (not a
// link) named with our prefix, owned by this user, whose owner file names a process that no
// longer exists. Anything else is left alone. Answers how many it removed.
std::size_t sweep_stale_demo_folders(const std::filesystem::path& base);

// The banner the page shows for as long as the demo is on.
inline constexpr const char* kDemoBanner = "DEMO \u2014 simulated market, no real money";
// save_config's answer in the demo: nothing the trader types there is written anywhere.
inline constexpr const char* kDemoSettingsRefused =
    "Settings are not saved in the demo. Start vantorel without the demo to set up your broker.";

struct DemoOptions {
  // Where the simulator's executable is; by default beside this executable or in the build tree.
  std::function<tl::expected<std::filesystem::path, std::string>()> find_program;
  std::chrono::milliseconds start_timeout{20000};
  dxtrade::ConnectOptions connect_options;
  // Told once, when the demo comes on (the window's title says so).
  std::function<void()> on_active;
};

// The demo's configuration: DXtrade at `base_url`, paper accounts only, the default hotkeys
// plus Shift+B / Shift+S for market orders.
Config demo_config(const std::string& base_url);

class Demo {
 public:
  // `active` at start: the app was started for the demo (VANTOREL_DEMO=1).
  Demo(DemoOptions options, bool active);
  ~Demo();  // stop()
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  bool active() const;
  // Turns the demo on for the rest of the process's life; true the first time.
  bool activate();
  // True once, when the app was started for the demo and the page has not started it yet.
  bool autostart_pending() const;
  void autostart_done();

  const Credentials& credentials() const { return credentials_; }

  // The running simulator's base URL, starting one when none runs (again after one ended).
  // `on_exit` is told, on the simulator's own thread, when that one ends without being asked.
  // Errors: "The simulated market could not start: {why}".
  tl::expected<std::string, std::string> ensure_simulator(Simulator::OnExit on_exit);

  // Logs into the simulator with the demo credentials through the DXtrade connector. Blocking.
  Result<BrokerSession> connect(const Config& config, const ConnectProgress& progress = {}) const;

  // The private folder (made on first use, mode 0700) that holds the demo's journal, day-loss
  // file and candles. Error: "cannot create a private folder in {where}: {why}".
  tl::expected<std::filesystem::path, std::string> private_folder();
  // The journal's database in the private folder.
  tl::expected<std::filesystem::path, std::string> journal_path();

  // What the page shows: {"active", "autostart", "banner", "problem"}.
  Json status() const;
  // Something wrong with the simulated market, for the banner; cleared when a simulator starts.
  void set_problem(std::optional<std::string> problem);

  // Ends the simulator (waits for it) and removes the private folder. Idempotent.
  void stop();

 private:
  DemoOptions options_;
  const Credentials credentials_;

  mutable std::mutex mutex_;  // the fields below; never held while a simulator starts or stops
  bool active_ = false;
  bool autostart_ = false;
  std::optional<std::string> problem_;
  std::filesystem::path private_dir_;

  std::mutex launch_mutex_;  // one start or stop at a time
  std::unique_ptr<Simulator> simulator_;
};

}  // namespace vantorel::gui
