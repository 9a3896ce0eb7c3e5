// The journal view's page commands: get_journal (a day or a range of days), get_journal_month (a
// month's daily P&L) and export_journal (the selection as CSV, to a file the trader picks in the
// desktop's save dialog). The page never names a file: the path comes from the dialog, which the
// window shows on its main thread. Only a window driven by automation (VANTOREL_AUTOMATION=1, the
// end-to-end tests) takes a path from the page, so that a test can export without a dialog.
//
// Any worker thread; export_journal waits for the dialog (on the main thread) without a lock held.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "bridge/command_table.h"

namespace vantorel::gui::trade_journal {

// Asks the trader where to save, offering `suggested_name`; nothing when they cancelled, an error
// when no dialog can be shown.
using SavePathChooser = std::function<tl::expected<std::optional<std::filesystem::path>, std::string>(
    const std::string& suggested_name)>;

struct JournalCommands {
  // The journal file the app writes to now (the demo's own while the demo is on).
  std::function<tl::expected<std::filesystem::path, std::string>()> journal_path;
  SavePathChooser choose_save_path;
  // The page may name the export's path (automation only).
  bool path_from_page = false;
};

// args: {"from": "YYYY-MM-DD", "to": "YYYY-MM-DD", "account": text (empty: every account)}.
CommandResult get_journal(const JournalCommands& commands, const Json& args);
// args: {"month": "YYYY-MM", "account": text}.
CommandResult get_journal_month(const JournalCommands& commands, const Json& args);
// args: the selection's, "layout": "executions" | "roundTrips", and under automation "path".
// Answers {"path", "rows"}, or {"cancelled": true} when the trader closed the dialog.
// Errors: "Choose where to save in the save dialog" (a page path outside automation), the dialog's
// error, the file's error.
CommandResult export_journal(const JournalCommands& commands, const Json& args);

// The export's file name offered in the dialog: "vantorel-executions-2026-12-17.csv",
// "vantorel-round-trips-2026-12-01-to-2026-12-31.csv".
std::string suggested_export_name(const std::string& layout, const std::string& from,
                                  const std::string& to);

// The arguments' checks for the command table (the bridge's error texts).
std::optional<std::string> check_journal_args(const Json& args);
std::optional<std::string> check_journal_month_args(const Json& args);
std::optional<std::string> check_export_journal_args(const Json& args);

}  // namespace vantorel::gui::trade_journal
