#include "app/gui_state.h"

#include "session/demo_connector.h"

namespace vantorel::gui {

std::shared_ptr<GuiState> GuiState::create(std::optional<Config> config, GuiServices services) {
  return std::shared_ptr<GuiState>(new GuiState(std::move(config), std::move(services)));
}

GuiState::GuiState(std::optional<Config> config, GuiServices services)
    : config_(std::move(config)), services_(std::move(services)),
      traders_workspace_(Workspace::traders(services_.credentials, services_.ui_state)) {
  if (services_.demo) {
    demo_workspace_ = Workspace::demos(services_.demo);
    // A test's scripted entry of that name stays.
    if (!services_.connectors.find(kDemoConnectorName)) {
      services_.connectors.add(demo_connector(services_.demo));
    }
  }
}

std::shared_ptr<Demo> GuiState::active_demo() const {
  const auto& demo = services_.demo;
  return demo && demo->active() ? demo : nullptr;
}

const Workspace& GuiState::workspace() const {
  return active_demo() ? *demo_workspace_ : traders_workspace_;
}

void PumpCount::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void PumpCount::finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  idle_.notify_all();
}

int PumpCount::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

bool PumpCount::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

void GuiState::wake_reconnect() {
  {
    std::lock_guard lock(wake_mutex_);
    ++wakes_;
  }
  woken_.notify_all();
}

std::uint64_t GuiState::wakes() {
  std::lock_guard lock(wake_mutex_);
  return wakes_;
}

void GuiState::wait_for_wake(std::uint64_t seen, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(wake_mutex_);
  woken_.wait_until(lock, until, [&] { return wakes_ != seen; });
}

}  // namespace vantorel::gui
