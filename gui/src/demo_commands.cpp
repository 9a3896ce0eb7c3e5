/*
 * Switches the app into demo mode, gets a simulator running for a connect and reports the demo's
 * state to the page. start_demo swaps the held configuration for a demo one, activates the demo
 * and hands over to connect, while prepare_demo_connect puts the running simulator's address into
 * that configuration. The Demo object shared through GuiState keeps the problem text; it is set
 * before emit_status, because the event carries the status as it is at that moment.
 */
#include "demo_commands.h"

#include <fmt/format.h>

#include "blocking.h"
#include "commands.h"
#include "debug.h"
#include "payloads.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

void emit_status(EventSink& events, Demo& demo) { emit(events, "demo-status", demo.status()); }

// When the simulator ends by itself the page says so and the session ends, so that Connect starts
// a new simulator instead of leaving the trader looking at a market that no longer moves.
Simulator::OnExit on_simulator_exit(const std::shared_ptr<GuiState>& gui,
                                    const std::shared_ptr<EventSink>& events,
                                    const std::shared_ptr<Demo>& demo) {
  // The callback holds the GUI state and the demo weakly, so it does not keep either alive. If one
  // is gone when the simulator ends, lock() gives null and nothing is reported.
  return [weak_gui = std::weak_ptr<GuiState>(gui), events,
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

}  // namespace

std::shared_ptr<Demo> active_demo(GuiState& gui) {
  const auto& demo = gui.services().demo;
  return demo && demo->active() ? demo : nullptr;
}

std::optional<std::string> prepare_demo_connect(const std::shared_ptr<GuiState>& gui,
                                                const std::shared_ptr<EventSink>& events,
                                                Demo& demo) {
  // The result has two layers: the outer error means the blocking task itself failed, the inner
  // one that no simulator could be had. Only the inner one is kept as the demo's problem and shown
  // through the status event.
  auto url = run_blocking(
      [&] { return demo.ensure_simulator(on_simulator_exit(gui, events, gui->services().demo)); });
  if (!url) return task_join_error(url.error());
  if (!*url) {
    demo.set_problem(url->error());
    emit_status(*events, demo);
    return fmt::format("Connection failed: {}", url->error());
  }
  emit_status(*events, demo);
  gui->config().with([&](std::optional<Config>& held) {
    // A configuration already held keeps its other settings and only gets the new address, since a
    // simulator started again on a free port may have another one.
    if (held) {
      held->broker.base_url = **url;
    } else {
      held = demo_config(**url);
    }
  });
  return std::nullopt;
}

CommandResult start_demo(const std::shared_ptr<GuiState>& gui,
                         const std::shared_ptr<EventSink>& events) {
  const auto& demo = gui->services().demo;
  if (!demo) return failed("The demo is not available in this build");
  if (!demo->active()) {
    if (gui->connected().get()) return failed("Disconnect before starting the demo");
    // From here on nothing of the trader's own settings is used: they stay as they are on disk.
    gui->config().set(demo_config(""));
    demo->activate();
    emit(*events, "hotkeys-updated", Json(nullptr));
  }
  demo->autostart_done();
  emit_status(*events, *demo);
  // A connection found here belongs to the demo, because an inactive demo was refused above while
  // connected. Repeating start_demo therefore does not connect twice.
  if (gui->connected().get()) return Json(nullptr);
  return connect(gui, events);
}

CommandResult get_demo_status(GuiState& gui) {
  const auto& demo = gui.services().demo;
  Json out;
  if (demo) {
    out = demo->status();
  } else {
    out = Json::object();
    out["active"] = false;
    out["autostart"] = false;
    out["banner"] = kDemoBanner;
    out["problem"] = nullptr;
  }
  const bool configured =
      gui.config().with([](const std::optional<Config>& config) { return config.has_value(); });
  // Reads "active" from whichever branch filled it, so the key must be present in both. An
  // available demo that is off gives true with no configuration held, and false once one is.
  out["offer"] = demo != nullptr && !out["active"].get<bool>() && !configured;
  return out;
}

}  // namespace vantorel::gui
