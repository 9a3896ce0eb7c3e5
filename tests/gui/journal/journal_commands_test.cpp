// The journal's page commands: the selection's arguments, and where the export may write.
#include "journal/journal_commands.h"

#include <gtest/gtest.h>

#include "journal_file.h"
#include "support/temp_dir.h"


// The cases' tables leave their trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace vantorel::gui::trade_journal {
namespace {

// Runs the page's journal commands against a small real journal, with the save dialog replaced by
// a callback. selection_args builds the page's arguments for one day, adding a layout only when
// given one. Fixture writes the journal and wires up JournalCommands; a test sets the dialog's
// answer, calls a command and then looks at the reply, the file written and the names the dialog
// was offered. An empty list of offered names shows that the dialog was not opened.
Json selection_args(const char* layout = nullptr) {
  Json args = Json::object();
  args["from"] = "2026-12-17";
  args["to"] = "2026-12-17";
  args["account"] = "ACC";
  if (layout) args["layout"] = layout;
  return args;
}

// Both callbacks capture this, so a Fixture must stay where it was built; copying or moving it
// would leave them pointing at the old object.
struct Fixture {
  vantorel::test::TempDir dir;
  std::vector<std::string> offered;  // the names the dialog was asked to offer
  // Unset means that the user cancelled the dialog.
  std::optional<std::filesystem::path> answer;
  JournalCommands commands;

  Fixture() {
    // Local to the constructor, so the writing connection is closed before a command opens the
    // file.
    test::JournalFile file(dir / "orders.db");
    // Ten bought at 5 and sold at 6 a minute later: two executions, but one round trip.
    file.add({"2026-12-17 15:00:00", "ACC", "1", 2, "AAPL", "BUY", "COMPLETED", 10, 10, 5.0, "2026-12-17T15:00:00Z"});
    file.add({"2026-12-17 15:01:00", "ACC", "2", 2, "AAPL", "SELL", "COMPLETED", 10, 10, 6.0, "2026-12-17T15:01:00Z"});
    commands.journal_path = [this]() -> tl::expected<std::filesystem::path, std::string> { return dir / "orders.db"; };
    commands.choose_save_path = [this](const std::string& name) -> tl::expected<std::optional<std::filesystem::path>, std::string> {
      // Recorded before the answer is given, so a cancelled dialog counts as asked too.
      offered.push_back(name);
      return answer;
    };
  }
};

TEST(JournalCommands, TheExportGoesWhereTheDialogSays) {
  Fixture f;
  f.answer = f.dir / "chosen.csv";
  const auto saved = export_journal(f.commands, selection_args("executions"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["path"], (f.dir / "chosen.csv").string());
  // Counts the data rows, not the header.
  EXPECT_EQ((*saved)["rows"], 2);
  // A range of one day puts a single date in the name; a longer one puts in both ends, as in the
  // cancelled export below.
  EXPECT_EQ(f.offered, std::vector<std::string>{"vantorel-executions-2026-12-17.csv"});
  const auto text = vantorel::test::read_file(f.dir / "chosen.csv");
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Date,Time (America/New_York),Symbol,Quantity,Price,Side,Order ID,Account");
  // New York is UTC-5 in December, so 15:01Z is written as 10:01.
  EXPECT_NE(text.find("2026-12-17,10:01:00,AAPL,10,6,SELL,2,ACC\r\n"), std::string::npos) << text;

  // Cancelled: nothing written, and the page is told.
  f.answer.reset();
  Json range = selection_args("roundTrips");
  range["to"] = "2026-12-31";
  const auto cancelled = export_journal(f.commands, range);
  ASSERT_TRUE(cancelled);
  // Compared as a whole object: a cancelled export carries neither a path nor a row count.
  EXPECT_EQ(*cancelled, Json::parse(R"({"cancelled":true})"));
  EXPECT_EQ(f.offered.back(), "vantorel-round-trips-2026-12-17-to-2026-12-31.csv");
}

TEST(JournalCommands, OnlyAutomationMayNameTheFile) {
  Fixture f;
  Json args = selection_args("roundTrips");
  args["path"] = (f.dir / "page.csv").string();
  // Naming a path is refused outright instead of falling back on the dialog, so nothing is
  // offered.
  EXPECT_EQ(export_journal(f.commands, args).error(), "Choose where to save in the save dialog");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "page.csv"));
  EXPECT_TRUE(f.offered.empty());

  // The very same arguments are now accepted, and the path takes the dialog's place.
  f.commands.path_from_page = true;
  const auto saved = export_journal(f.commands, args);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["rows"], 1);
  EXPECT_TRUE(f.offered.empty());
  EXPECT_NE(vantorel::test::read_file(f.dir / "page.csv").find("AAPL,LONG,"), std::string::npos);
}

TEST(JournalCommands, ArgumentsAreChecked) {
  Fixture f;
  // The checkers return nullopt when the arguments are fine and a message when not, so EXPECT_TRUE
  // on the bare result below expects a refusal.
  EXPECT_TRUE(check_journal_args(selection_args()) == std::nullopt);
  EXPECT_TRUE(check_journal_args(Json::parse(R"({"from":"2026-12-17","to":"2026-12-17"})")));
  EXPECT_TRUE(check_export_journal_args(selection_args()));  // no layout
  EXPECT_EQ(check_export_journal_args(selection_args("executions")), std::nullopt);
  Json bad = selection_args("pdf");
  EXPECT_EQ(export_journal(f.commands, bad).error(), "Unknown export layout: pdf");
  bad = selection_args("executions");
  bad["from"] = "17/12/2026";
  EXPECT_EQ(get_journal(f.commands, bad).error(), "Not a date (YYYY-MM-DD): 17/12/2026");
  EXPECT_EQ(get_journal_month(f.commands, Json::parse(R"({"month":"2026-13","account":""})")).error(),
            "Not a month (YYYY-MM): 2026-13");
  const auto month = get_journal_month(f.commands, Json::parse(R"({"month":"2026-12","account":"ACC"})"));
  ASSERT_TRUE(month) << month.error();
  // Both fixture trades fall on the 17th, which leaves one day in the month.
  EXPECT_EQ((*month)["days"].size(), 1u);
  // The calendar asked for with the month's own range, and with one that is not that month.
  Json whole = Json::parse(R"({"from":"2026-12-01","to":"2026-12-31","account":"ACC","calendar":"2026-12"})");
  EXPECT_EQ(check_journal_args(whole), std::nullopt);
  const auto both = get_journal(f.commands, whole);
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ((*both)["calendar"], *month);
  // Another month, a date instead of a month, and an empty text: an empty calendar is refused and
  // not treated as if it had been left out.
  for (const char* calendar : {"2026-11", "2026-12-01", ""}) {
    whole["calendar"] = calendar;
    EXPECT_EQ(get_journal(f.commands, whole).error(),
              "The calendar comes with a whole month's range, not 2026-12-01 to 2026-12-31")
        << calendar;
  }
  EXPECT_TRUE(f.offered.empty());
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
