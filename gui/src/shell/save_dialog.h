// The desktop's save dialog for the journal's CSV export (journal/journal_commands.h): shown on
// the GTK main thread, while the command that asked waits on its worker for the trader's answer.
#pragma once

#include "journal/journal_commands.h"

namespace vantorel::gui::shell {

// A SavePathChooser that any worker thread may call: it shows GTK's file chooser (through the
// desktop portal where there is one) over the window, asks before replacing a file, and answers
// the chosen path, or nothing when the trader cancels. It waits for as long as the dialog is open.
// Called on the main thread itself it answers an error (the main loop must keep running).
trade_journal::SavePathChooser save_dialog();

}  // namespace vantorel::gui::shell
