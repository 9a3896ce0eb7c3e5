#include "ui/ui_state_commands.h"

namespace vantorel::gui {

namespace {

UiStateStore& store_of(GuiState& gui) {
  // One for the process: a demo started and stopped again keeps its layout until the app ends.
  static UiStateStore demo_store(std::nullopt);
  static UiStateStore no_file(std::nullopt);
  if (gui.active_demo()) return demo_store;
  const auto& store = gui.services().ui_state;
  return store ? *store : no_file;
}

}  // namespace

CommandResult get_ui_state(GuiState& gui) {
  Json out = Json::object();
  out["state"] = store_of(gui).get();
  return out;
}

CommandResult save_ui_state(GuiState& gui, const Json& state) {
  auto saved = store_of(gui).save(state);
  if (!saved) return tl::unexpected(saved.error());
  return Json::object();
}

}  // namespace vantorel::gui
