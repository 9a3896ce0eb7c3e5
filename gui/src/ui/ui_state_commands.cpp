/*
 * Passes layout reads and saves to the workspace's layout store and hands its refusals back as the
 * command's error.
 */
#include "ui/ui_state_commands.h"

namespace vantorel::gui {

CommandResult get_ui_state(GuiState& gui) {
  Json out = Json::object();
  out["state"] = gui.workspace().layout().get();
  return out;
}

CommandResult save_ui_state(GuiState& gui, const Json& state) {
  auto saved = gui.workspace().layout().save(state);
  if (!saved) return tl::unexpected(saved.error());
  return Json::object();
}

}  // namespace vantorel::gui
