#include "demo/demo.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "debug.h"

namespace vantorel::gui {

namespace {

std::string random_text(std::size_t length) {
  static constexpr char kAlphabet[] =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (std::size_t index = 0; index < length; ++index) out += kAlphabet[pick(source)];
  return out;
}

// Made up per run and never stored: the simulator accepts exactly these.
Credentials demo_credentials() {
  Credentials out;
  out.username = "demo-" + random_text(6);
  out.password = random_text(32);
  return out;
}

}  // namespace

Config demo_config(const std::string& base_url) {
  Config config;
  config.broker.broker_type = BrokerType::dxtrade;
  config.broker.base_url = base_url;
  // The account the simulator makes current (its first paper account); live accounts stay
  // refused by the connector's guard.
  config.account.allow_live = false;
  // A limit at the touch rests on a market that may not come back to it; a newcomer trying the
  // demo wants to see a fill, so the demo adds market orders to the usual keys.
  config.hotkeys.push_back(HotkeyBinding{"Shift+B", "market_buy", std::nullopt, std::nullopt});
  config.hotkeys.push_back(HotkeyBinding{"Shift+S", "market_sell", std::nullopt, std::nullopt});
  return config;
}

Demo::Demo(DemoOptions options, bool active)
    : options_(std::move(options)), credentials_(demo_credentials()), active_(active),
      autostart_(active) {
  if (!options_.find_program) {
    options_.find_program = [] { return find_simulator(executable_dir()); };
  }
}

Demo::~Demo() { stop(); }

bool Demo::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool Demo::activate() {
  {
    std::lock_guard lock(mutex_);
    if (active_) return false;
    active_ = true;
  }
  if (options_.on_active) options_.on_active();
  return true;
}

bool Demo::autostart_pending() const {
  std::lock_guard lock(mutex_);
  return autostart_;
}

void Demo::autostart_done() {
  std::lock_guard lock(mutex_);
  autostart_ = false;
}

tl::expected<std::string, std::string> Demo::ensure_simulator(Simulator::OnExit on_exit) {
  std::lock_guard launch(launch_mutex_);
  if (simulator_ && simulator_->running()) return simulator_->base_url();
  // One that ended has told its listener already; its thread is joined before a new one starts.
  simulator_.reset();

  const auto cannot = [](const std::string& why) {
    return tl::unexpected(fmt::format("The simulated market could not start: {}", why));
  };
  auto program = options_.find_program();
  if (!program) return cannot(program.error());
  auto started = Simulator::launch(simulator_spec(*program, credentials_), options_.start_timeout,
                                   std::move(on_exit));
  if (!started) return cannot(started.error());
  simulator_ = std::move(*started);
  log_always(fmt::format("[demo] simulated market at {}", simulator_->base_url()));
  set_problem(std::nullopt);
  return simulator_->base_url();
}

Result<BrokerSession> Demo::connect(const Config& config, const ConnectProgress& progress) const {
  return dxtrade::connect(config, credentials_, options_.connect_options, progress);
}

namespace {

// The pid in the folder's owner file, read without following a link; nothing when it is not a
// plain file of ours holding a pid.
std::optional<pid_t> owner_of(const std::filesystem::path& dir) {
  const int fd = ::open((dir / kDemoOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  char buffer[32] = {};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    got = ::read(fd, buffer, sizeof buffer - 1);
  }
  ::close(fd);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(buffer, &end, 10);
  if (errno != 0 || end == buffer || (*end != '\0' && *end != '\n') || pid <= 0 ||
      pid > 4194304) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

std::size_t sweep_stale_demo_folders(const std::filesystem::path& base) {
  std::size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator it(base, error);
  if (error) return 0;
  const std::string prefix = kDemoFolderPrefix;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const auto path = it->path();
    if (path.filename().string().rfind(prefix, 0) != 0) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    const auto owner = owner_of(path);
    // Only a process that is certainly gone gives its folder up; one we may not signal lives.
    if (!owner || *owner == ::getpid() || ::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    if (std::filesystem::remove_all(path, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

tl::expected<std::filesystem::path, std::string> Demo::journal_path() {
  auto folder = private_folder();
  if (!folder) return tl::unexpected(folder.error());
  return *folder / "orders.db";
}

tl::expected<std::filesystem::path, std::string> Demo::private_folder() {
  std::lock_guard lock(mutex_);
  if (private_dir_.empty()) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    // Folders of earlier demos that were killed before they could clean up go first.
    if (const auto swept = sweep_stale_demo_folders(base); swept > 0) {
      log_always(fmt::format("[demo] removed {} folder(s) left by ended demos", swept));
    }
    std::string pattern = (base / (std::string(kDemoFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return tl::unexpected(fmt::format("cannot create a private folder in {}: {}", base.string(),
                                        std::strerror(errno)));
    }
    private_dir_ = pattern;
    // The owner file lets a later demo tell this folder from one whose app was killed.
    const auto owner = (private_dir_ / kDemoOwnerFile).string();
    const int fd = ::open(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const auto text = std::to_string(::getpid()) + "\n";
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      if (!written) ::unlink(owner.c_str());
    }
  }
  return private_dir_;
}

Json Demo::status() const {
  std::lock_guard lock(mutex_);
  Json out = Json::object();
  out["active"] = active_;
  out["autostart"] = autostart_;
  out["banner"] = kDemoBanner;
  out["problem"] = problem_ ? Json(*problem_) : Json(nullptr);
  return out;
}

void Demo::set_problem(std::optional<std::string> problem) {
  std::lock_guard lock(mutex_);
  problem_ = std::move(problem);
}

void Demo::stop() {
  {
    std::lock_guard launch(launch_mutex_);
    simulator_.reset();  // ends it and waits until it is reaped
  }
  std::filesystem::path dir;
  {
    std::lock_guard lock(mutex_);
    dir = std::exchange(private_dir_, {});
  }
  if (!dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

}  // namespace vantorel::gui
