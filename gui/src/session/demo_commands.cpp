/*
 * Switches the application to the demo and reports its status. The first start replaces the held
 * configuration before marking the demo active; later starts skip that and connect only when no
 * session is up. The status answer has the same fields with or without a demo.
 */
#include "session/demo_commands.h"

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "session/commands.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

void emit_status(EventSink& events, Demo& demo) { emit(events, "demo-status", demo.status()); }

}  // namespace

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
  if (gui->connected().get()) return Json(nullptr);
  // A failed connect leaves the demo active, so the next call skips the switch and just tries
  // again.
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
  // Both branches above must have set "active" to a boolean; a held configuration alone makes the
  // offer false.
  out["offer"] = demo != nullptr && !out["active"].get<bool>() && !configured;
  return out;
}

}  // namespace vantorel::gui
