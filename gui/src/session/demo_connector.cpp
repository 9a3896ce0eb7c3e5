#include "session/demo_connector.h"

#include <fmt/format.h>

#include "app/gui_state.h"
#include "base/blocking.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "session/commands.h"

namespace vantorel::gui {

namespace {

void emit_status(EventSink& events, Demo& demo) { emit(events, "demo-status", demo.status()); }

// When the simulator ends by itself the page says so and the session ends, so that Connect starts
// a new simulator instead of leaving the trader looking at a market that no longer moves. The
// simulator's thread tells it; neither the application nor the demo is kept alive by it.
Simulator::OnExit on_simulator_exit(const ConnectContext& context,
                                    const std::shared_ptr<Demo>& demo) {
  return [weak_gui = context.app, events = context.events,
          weak_demo = std::weak_ptr<Demo>(demo)](const std::string& how) {
    auto state = weak_gui.lock();
    auto owner = weak_demo.lock();
    if (!state || !owner) return;
    log_always(fmt::format("[demo] {}", how));
    owner->set_problem(
        fmt::format("The simulated market stopped ({}). Press Connect to start it again.", how));
    emit_status(*events, *owner);
    if (state->connected().get()) disconnect(*state, *events);
  };
}

// A running simulator, and the held configuration pointing at it. The error is the page's text.
std::optional<std::string> prepare(const ConnectContext& context, const std::shared_ptr<Demo>& demo) {
  auto url = run_blocking([&] { return demo->ensure_simulator(on_simulator_exit(context, demo)); });
  if (!url) return task_join_error(url.error());
  if (!*url) {
    demo->set_problem(url->error());
    emit_status(*context.events, *demo);
    return fmt::format("Connection failed: {}", url->error());
  }
  emit_status(*context.events, *demo);
  context.gui.config().with([&](std::optional<Config>& held) {
    if (held) {
      held->broker.base_url = **url;
    } else {
      held = demo_config(**url);
    }
  });
  return std::nullopt;
}

}  // namespace

ConnectorEntry demo_connector(std::shared_ptr<Demo> demo) {
  ConnectorEntry entry;
  entry.name = kDemoConnectorName;
  entry.label = "Demo";
  entry.connect = [demo](const Config& config, const ConnectProgress& progress) {
    return demo->connect(config, progress);
  };
  entry.configuration = [demo](const ConnectContext& context) -> tl::expected<Config, std::string> {
    ConnectSteps steps(context.progress);
    steps.begin(connect_step::kSimulator);
    if (auto problem = prepare(context, demo)) {
      steps.fail(*problem);
      return tl::unexpected(*problem);
    }
    steps.finish();
    auto held = context.gui.config().get();
    if (!held) return tl::unexpected(std::string("No config loaded. Press Escape to configure."));
    return *held;
  };
  return entry;
}

}  // namespace vantorel::gui
