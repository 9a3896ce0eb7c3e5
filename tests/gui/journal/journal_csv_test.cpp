// The CSV export's text and file.
#include "journal/journal_csv.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "journal/trading_days.h"
#include "support/temp_dir.h"

namespace vantorel::gui::trade_journal {
namespace {

// Checks the export from the inside out: how one text field is quoted, how one number is written,
// how whole executions and round trips become lines, and how the finished text reaches the disk.
// The expected texts are compared byte for byte, including the CRLF that ends each line. Times go
// in as UTC and come out as New York clock time.
TEST(JournalCsv, FieldsAreQuotedAsRfc4180Says) {
  // Quotes are added only for a comma, a quote, CR or LF, and a quote inside is doubled. Each byte
  // of the cut-off sequence gets its own U+FFFD, hence two of them.
  const std::pair<std::string, std::string> cases[] = {
      {"AAPL", "AAPL"},
      {"BRK,B", "\"BRK,B\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"Société Générale", "Société Générale"},  // UTF-8 stays as it is
      {"€, ünïcode", "\"€, ünïcode\""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},  // invalid UTF-8 becomes U+FFFD
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(csv_field(text), field) << text;
}

TEST(JournalCsv, NumbersHaveADotAndNoSeparatorsOrExponent) {
  EXPECT_EQ(decimal_text(1234567.5), "1234567.5");
  EXPECT_EQ(decimal_text(100), "100");
  // No double is exactly 10.3; rounding and dropping the trailing zeros hide that.
  EXPECT_EQ(decimal_text(10.1 + 0.2), "10.3");
  EXPECT_EQ(decimal_text(0.000001), "0.000001");
  // Six decimals are kept by default, so smaller amounts become 0, and a negative one loses its
  // minus sign as well.
  EXPECT_EQ(decimal_text(1e-9), "0");
  EXPECT_EQ(decimal_text(-0.0000001), "0");
  EXPECT_EQ(decimal_text(-12.25), "-12.25");
  EXPECT_EQ(decimal_text(1e20), "100000000000000000000");
  EXPECT_EQ(decimal_text(-50.005, 2), "-50.01");  // binary -50.0050000000000025..., to the cent
  EXPECT_EQ(decimal_text(12.3456, 2), "12.35");
}

TEST(JournalCsv, ExecutionsAndRoundTripsInTheirLayouts) {
  Execution buy;
  buy.time_ms = *parse_journal_time("2026-12-17T14:31:05Z");
  buy.account = "ACC,1";
  buy.order_id = "9001";
  buy.symbol = "BRK.B";
  buy.side = "BUY";
  buy.quantity = 100;
  buy.price = 412.5;
  Execution sell = buy;
  sell.time_ms = *parse_journal_time("2026-12-18T01:30:00Z");  // 20:30 New York, still the 17th
  sell.side = "SELL";
  // A quote within the id, so that the row shows the field both wrapped and doubled: "9""2".
  sell.order_id = "9\"2";
  sell.price = 413.125;
  EXPECT_EQ(executions_csv({buy, sell}),
            "Date,Time (America/New_York),Symbol,Quantity,Price,Side,Order ID,Account\r\n"
            "2026-12-17,09:31:05,BRK.B,100,412.5,BUY,9001,\"ACC,1\"\r\n"
            "2026-12-17,20:30:00,BRK.B,100,413.125,SELL,\"9\"\"2\",\"ACC,1\"\r\n");

  RoundTrip closed;
  closed.symbol = "BRK.B";
  closed.account = "ACC";
  closed.direction = Direction::Short;
  closed.open_ms = buy.time_ms;
  closed.close_ms = sell.time_ms;
  closed.quantity = 100;
  closed.entry_price = 413.125;
  closed.exit_price = 412.5;
  closed.exit_quantity = 100;
  // A short earns entry minus exit: (413.125 - 412.5) * 100 = 62.5.
  closed.pnl = 62.5;
  RoundTrip open = closed;
  // Without a close time the trip is still open, and the export leaves it out: two go in, one line
  // comes out.
  open.close_ms.reset();
  EXPECT_EQ(round_trips_csv({closed, open}),
            "Symbol,Side,Entry Time (America/New_York),Exit Time (America/New_York),Quantity,"
            "Entry Price,Exit Price,P&L,Account\r\n"
            "BRK.B,SHORT,2026-12-17 09:31:05,2026-12-17 20:30:00,100,413.125,412.5,62.5,ACC\r\n");
  // No executions still give the header line.
  EXPECT_EQ(executions_csv({}), "Date,Time (America/New_York),Symbol,Quantity,Price,Side,Order ID,Account\r\n");
}

TEST(JournalCsv, TheFileIsReplacedWholeAndPrivate) {
  test::TempDir dir;
  const auto path = dir / "day.csv";
  // Longer than the new text, so an overwrite that did not drop the old content would leave a
  // tail.
  test::write_file(path, "an older export that is much longer than the new one\n");
  ASSERT_TRUE(write_file_replacing(path, "a,b\r\n"));
  EXPECT_EQ(test::read_file(path), "a,b\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask strips the file type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // A missing folder is not created; the call fails, and the error names the path.
  const auto failed = write_file_replacing(dir / "missing" / "x.csv", "a");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing/x.csv"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
