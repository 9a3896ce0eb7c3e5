/*
 * Sets up the application state, picks between the trader's and the demo's workspace, and ends the
 * connection threads. Methods that use the current connection first take their own shared pointer
 * to it, so it stays valid even if another thread replaces it meanwhile.
 */
#include "app/gui_state.h"

#include "session/demo_connector.h"

namespace vantorel::gui {

std::shared_ptr<GuiState> GuiState::create(std::optional<Config> config, GuiServices services) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<GuiState>(new GuiState(std::move(config), std::move(services)));
}

GuiState::GuiState(std::optional<Config> config, GuiServices services)
    : config_(std::move(config)), services_(std::move(services)),
      traders_workspace_(Workspace::traders(services_.credentials, services_.ui_state)) {
  // The arguments have been moved from by now, so services_ is read instead.
  if (services_.demo) {
    demo_workspace_ = Workspace::demos(services_.demo);
    // A test's scripted entry of that name stays.
    if (!services_.connectors.find(kDemoConnectorName)) {
      services_.connectors.add(demo_connector(services_.demo));
    }
  }
}

GuiState::~GuiState() {
  // Every connection thread works on this state: each is stopped and waited for before any member
  // goes, also when a command somewhere still holds its connection.
  const auto current = connection_.get();
  // Told to stop before the wait for the others, so that it winds down during that wait.
  if (current) current->stop();
  ending_connections_.join_all();
  if (current) current->join();
}

std::shared_ptr<Demo> GuiState::active_demo() const {
  const auto& demo = services_.demo;
  return demo && demo->active() ? demo : nullptr;
}

const Workspace& GuiState::workspace() const {
  // demo_workspace_ is set whenever there is a demo, so an active one implies it.
  return active_demo() ? *demo_workspace_ : traders_workspace_;
}

std::shared_ptr<BrokerHandle> GuiState::current_handle() {
  const auto held = connection_.get();
  return held ? held->handle() : nullptr;
}

int GuiState::streams_running() {
  const auto held = connection_.get();
  return (held && !held->finished() ? 1 : 0) + ending_connections_.running();
}

bool GuiState::wait_for_streams(std::chrono::milliseconds timeout) {
  // Both waits share one deadline: if the first takes 300 of 500 ms, the second gets about 200,
  // and never less than 0.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (const auto held = connection_.get(); held && !held->wait_finished(timeout)) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return ending_connections_.wait_all(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace vantorel::gui
