#include "session/demo_connector.h"

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/payloads.h"
#include "debug.h"

namespace vantorel::gui {

namespace {

void emit_status(EventSink& events, Demo& demo) { emit(events, "demo-status", demo.status()); }

// When the simulator ends by itself the page says so and the session ends, so that Connect starts
// a new simulator instead of leaving the trader looking at a market that no longer moves.
Simulator::OnExit on_simulator_exit(const std::shared_ptr<GuiState>& gui,
                                    const std::shared_ptr<EventSink>& events,
                                    const std::shared_ptr<Demo>& demo,
                                    std::function<void()> on_stopped) {
  return [weak_gui = std::weak_ptr<GuiState>(gui), events, weak_demo = std::weak_ptr<Demo>(demo),
          on_stopped = std::move(on_stopped)](const std::string& how) {
    auto state = weak_gui.lock();
    auto owner = weak_demo.lock();
    if (!state || !owner) return;
    log_always(fmt::format("[demo] {}", how));
    owner->set_problem(
        fmt::format("The simulated market stopped ({}). Press Connect to start it again.", how));
    emit_status(*events, *owner);
    if (on_stopped) on_stopped();
  };
}

// A running simulator, and the held configuration pointing at it. The error is the page's text.
std::optional<std::string> prepare(const std::shared_ptr<GuiState>& gui,
                                   const std::shared_ptr<EventSink>& events,
                                   const std::shared_ptr<Demo>& demo,
                                   const std::function<void()>& on_stopped) {
  auto url = run_blocking(
      [&] { return demo->ensure_simulator(on_simulator_exit(gui, events, demo, on_stopped)); });
  if (!url) return task_join_error(url.error());
  if (!*url) {
    demo->set_problem(url->error());
    emit_status(*events, *demo);
    return fmt::format("Connection failed: {}", url->error());
  }
  emit_status(*events, *demo);
  gui->config().with([&](std::optional<Config>& held) {
    if (held) {
      held->broker.base_url = **url;
    } else {
      held = demo_config(**url);
    }
  });
  return std::nullopt;
}

}  // namespace

ConnectorEntry demo_connector(const std::shared_ptr<GuiState>& gui,
                              const std::shared_ptr<EventSink>& events,
                              const std::shared_ptr<Demo>& demo, std::function<void()> on_stopped) {
  ConnectorEntry entry;
  entry.name = "demo";
  entry.label = "Demo";
  entry.connect = [demo](const Config& config, const ConnectProgress& progress) {
    return demo->connect(config, progress);
  };
  entry.configuration = [gui, events, demo, on_stopped = std::move(on_stopped)](
                            const ConnectProgress& progress) -> tl::expected<Config, std::string> {
    ConnectSteps steps(progress);
    steps.begin(connect_step::kSimulator);
    if (auto problem = prepare(gui, events, demo, on_stopped)) {
      steps.fail(*problem);
      return tl::unexpected(*problem);
    }
    steps.finish();
    auto held = gui->config().get();
    if (!held) return tl::unexpected(std::string("No config loaded. Press Escape to configure."));
    return *held;
  };
  // Never the trader's orders.db: the demo's orders are not theirs.
  entry.journal_path = [demo] { return demo->journal_path(); };
  return entry;
}

}  // namespace vantorel::gui
