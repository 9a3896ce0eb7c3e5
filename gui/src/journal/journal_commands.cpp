/*
 * Answers the page's journal requests by turning their JSON arguments into a Selection, asking for
 * the current journal file and passing both to the report or CSV functions. Each step returns
 * early with its error text, so a later step can rely on the earlier ones. The export settles its
 * arguments first, then the target path, then builds the CSV text, and writes the file last.
 */
#include "journal/journal_commands.h"

#include <fmt/format.h>

#include "bridge/args.h"
#include "journal/journal_csv.h"
#include "journal/journal_report.h"

namespace vantorel::gui::trade_journal {

namespace {

// "from" is parsed before "to", so when both are bad the page gets the error for "from". The two
// days are not compared with each other here; export_journal passes the result to check_selection
// for that command's limit.
tl::expected<Selection, std::string> selection_of(const Json& args) {
  auto first = parse_day(text_arg(args, "from"));
  if (!first) return tl::unexpected(first.error());
  auto last = parse_day(text_arg(args, "to"));
  if (!last) return tl::unexpected(last.error());
  Selection out;
  out.first = *first;
  out.last = *last;
  out.account = text_arg(args, "account");
  return out;
}

// An unset std::function would throw when called, so it is tested first and becomes an ordinary
// error. The path is asked for on each command rather than kept, because the file in use changes
// with the demo.
tl::expected<std::filesystem::path, std::string> journal_file(const JournalCommands& commands) {
  if (!commands.journal_path) return tl::unexpected(std::string("No journal file is known"));
  return commands.journal_path();
}

CommandResult failed(std::string text) { return tl::unexpected(std::move(text)); }

}  // namespace

std::optional<std::string> check_journal_args(const Json& args) {
  return check_args("get_journal", args,
                    {{"from", ArgType::Text},
                     {"to", ArgType::Text},
                     {"account", ArgType::Text},
                     {"calendar", ArgType::Text, true, true}});
}

std::optional<std::string> check_journal_month_args(const Json& args) {
  return check_args("get_journal_month", args, {{"month", ArgType::Text}, {"account", ArgType::Text}});
}

std::optional<std::string> check_export_journal_args(const Json& args) {
  return check_args("export_journal", args,
                    {{"from", ArgType::Text},
                     {"to", ArgType::Text},
                     {"account", ArgType::Text},
                     {"layout", ArgType::Text},
                     {"path", ArgType::Text, true, true}});
}

CommandResult get_journal(const JournalCommands& commands, const Json& args) {
  auto selection = selection_of(args);
  if (!selection) return failed(selection.error());
  auto path = journal_file(commands);
  if (!path) return failed(path.error());
  // "calendar": "YYYY-MM" asks for that month's calendar with the month's own view.
  const auto asked = args.find("calendar");
  // A missing or non-text "calendar" falls through to the plain report below.
  if (asked != args.end() && asked->is_string()) {
    const std::string calendar = asked->get<std::string>();
    // The month must be the one the selection starts in: a "from" of 2026-12-01 gives 2026-12, so
    // a calendar of 2026-11 is refused.
    if (calendar.size() != 7 || calendar != day_text(selection->first).substr(0, 7)) {
      return failed(fmt::format("The calendar comes with a whole month's range, not {} to {}",
                                text_arg(args, "from"), text_arg(args, "to")));
    }
    return journal_report(*path, *selection, true);
  }
  return journal_report(*path, *selection);
}

CommandResult get_journal_month(const JournalCommands& commands, const Json& args) {
  const std::string month = text_arg(args, "month");
  // Adding a first day lets parse_day check the month: 2026-12 becomes 2026-12-01, which yields
  // year 2026 and month 12. The length test then holds the text to seven characters whatever else
  // parse_day accepts.
  auto first = parse_day(month + "-01");
  if (!first || month.size() != 7) return failed(fmt::format("Not a month (YYYY-MM): {}", month));
  auto path = journal_file(commands);
  if (!path) return failed(path.error());
  return journal_month(*path, first->year, first->month, text_arg(args, "account"));
}

std::string suggested_export_name(const std::string& layout, const std::string& from,
                                  const std::string& to) {
  // Any layout other than "roundTrips" is named as executions, so export_journal checks the layout
  // before it asks for a name. A single day appears once in the name instead of as a range.
  const char* kind = layout == "roundTrips" ? "round-trips" : "executions";
  if (from == to) return fmt::format("vantorel-{}-{}.csv", kind, from);
  return fmt::format("vantorel-{}-{}-to-{}.csv", kind, from, to);
}

CommandResult export_journal(const JournalCommands& commands, const Json& args) {
  auto selection = selection_of(args);
  if (!selection) return failed(selection.error());
  const std::string layout_text = text_arg(args, "layout");
  if (layout_text != "executions" && layout_text != "roundTrips") {
    return failed(fmt::format("Unknown export layout: {}", layout_text));
  }
  // Checked before the dialog opens, so the trader is not asked to choose a file for a selection
  // that will be refused.
  if (auto checked = check_selection(*selection, kMaxExportDays); !checked) {
    return failed(checked.error());
  }
  const auto layout = layout_text == "roundTrips" ? CsvLayout::RoundTrips : CsvLayout::Executions;
  auto journal = journal_file(commands);
  if (!journal) return failed(journal.error());

  std::filesystem::path target;
  const auto page_path = args.find("path");
  if (page_path != args.end() && page_path->is_string()) {
    // A page may never pick a file on the trader's disk; a test driving the window may.
    if (!commands.path_from_page) return failed("Choose where to save in the save dialog");
    target = page_path->get<std::string>();
  } else {
    if (!commands.choose_save_path) return failed("No save dialog is available");
    // The answer has two layers: an error means the dialog failed, while an empty value means the
    // trader cancelled. Cancelling is returned as a successful answer with its own key, so the
    // page need not show it as a failure.
    auto chosen = commands.choose_save_path(
        suggested_export_name(layout_text, text_arg(args, "from"), text_arg(args, "to")));
    if (!chosen) return failed(chosen.error());
    if (!*chosen) {
      Json cancelled = Json::object();
      cancelled["cancelled"] = true;
      return cancelled;
    }
    target = **chosen;
  }
  // The whole text is built before the target is touched, so a journal that cannot be read leaves
  // an existing file as it was.
  auto csv = journal_csv(*journal, *selection, layout);
  if (!csv) return failed(csv.error());
  if (auto written = write_file_replacing(target, csv->text); !written) return failed(written.error());
  Json out = Json::object();
  out["path"] = target.string();
  out["rows"] = csv->rows;
  return out;
}

}  // namespace vantorel::gui::trade_journal
