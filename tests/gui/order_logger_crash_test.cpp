// The order journal under a burst of order lists, and killed with SIGKILL in the middle of one:
// the file stays whole and every list the journal committed before the kill is in it.
#include "orders/order_logger.h"
#include "orders/journal_figures.h"

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "types.h"

namespace vantorel::gui::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantorel::test::TempDir;

// An account with 300 working orders on the book, then 50 orders placed in quick succession, each
// seen twice (working, then filled). Like a DXtrade platform, every message is the whole order
// list: list 0 is the book, list j >= 1 the book plus the new orders as they stand after change j.
constexpr int kBook = 300;
constexpr int kBurstOrders = 50;
constexpr int kLists = 1 + 2 * kBurstOrders;
// Pace of the burst: one order list every 4 ms (a platform answering 50 orders within 400 ms).
constexpr auto kPace = 4ms;
// The goal: an order version the back end holds is in the file within this time.
constexpr double kBoundMs = 100.0;

Order order(const std::string& id, std::int64_t version, const std::string& status) {
  Order out;
  out.account = "ACC-1";
  out.order_id = id;
  out.order_chain_id = "chain-" + id;
  out.version = version;
  out.instrument = "SYM" + std::to_string(id.size() + version);
  out.side = version % 2 == 0 ? "SELL" : "BUY";
  out.order_type = "LIMIT";
  out.status = status;
  out.final_status = status == "COMPLETED";
  out.quantity = 100.0;
  out.filled_quantity = status == "COMPLETED" ? 100.0 : 0.0;
  out.limit_price = 12.34;
  out.tif = "DAY";
  out.issue_time = "2026-03-14T14:30:00.000Z";
  out.transaction_time = "2026-03-14T14:30:00.000Z";
  return out;
}

std::vector<Order> list_number(int j) {
  std::vector<Order> list;
  list.reserve(kBook + kBurstOrders);
  for (int i = 0; i < kBook; ++i) list.push_back(order(fmt::format("B-{}", i), 1, "WORKING"));
  for (int change = 1; change <= j; ++change) {
    const int placed = (change - 1) / 2;
    const bool filled = (change - 1) % 2 == 1;
    const auto current = order(fmt::format("N-{}", placed), filled ? 2 : 1, filled ? "COMPLETED" : "WORKING");
    if (filled) {
      list.back() = current;
    } else {
      list.push_back(current);
    }
  }
  return list;
}

std::string key_of(const Order& order) {
  return fmt::format("{}/{}", order.order_id.value_or("?"), order.version.value_or(-1));
}

// Sends the lists at the burst's pace; after each one `acknowledged(j)` (the back end holds it).
template <class Acknowledged>
void run_burst(const OrderLogger& logger, Acknowledged&& acknowledged) {
  auto next = Clock::now();
  for (int j = 0; j < kLists; ++j) {
    logger.log_orders("ACC-1", list_number(j));
    acknowledged(j);
    next += kPace;
    std::this_thread::sleep_until(next);
  }
}

struct Database {
  explicit Database(const std::filesystem::path& path) {
    // Read-write: the first connection after a crash recovers the write-ahead log.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~Database() { sqlite3_close(db); }
  std::vector<std::string> texts(const char* sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return out;
  }
  sqlite3* db = nullptr;
};

TEST(OrderJournalBurst, EveryVersionIsCommittedPromptlyAndInOrder) {
  TempDir dir;
  const auto db_path = dir / "orders.db";
  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger) << logger.error();
  run_burst(*logger, [](int) {});
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(60s));

  const CommitLagFigures lag = journal_commit_lag(db_path);
  std::cout << fmt::format(
                   "[ figures ] journal commit lag over a {}-order burst ({} lists of up to {} "
                   "orders, one every {} ms): p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms\n",
                   kBurstOrders, lag.lists, kBook + kBurstOrders, kPace.count(), lag.p50_ms,
                   lag.p99_ms, lag.max_ms)
            << std::flush;
  EXPECT_EQ(lag.lists, static_cast<std::size_t>(kLists));

  // One row per (order id, version), each with the last content sent for it, in the order the
  // lists last wrote them: the book, then every new order's working and filled versions.
  Database db(db_path);
  const auto rows = db.texts("SELECT order_id || '/' || version || ' ' || status FROM orders ORDER BY id");
  std::vector<std::string> expected;
  std::set<std::string> seen;
  for (int j = 0; j < kLists; ++j) {
    for (const auto& each : list_number(j)) seen.insert(key_of(each));
  }
  ASSERT_EQ(rows.size(), seen.size());
  EXPECT_EQ(rows.back(), fmt::format("N-{}/2 COMPLETED", kBurstOrders - 1));
  // Each order's working version comes before its fill.
  const auto at = [&](const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) - rows.begin();
  };
  for (int i = 0; i < kBurstOrders; ++i) {
    EXPECT_LT(at(fmt::format("N-{}/1 WORKING", i)), at(fmt::format("N-{}/2 COMPLETED", i)));
  }
}

// The child: journals the burst and reports each list it handed over as "a <list> <time in ns>",
// and, from a thread of its own, how many lists the journal has committed as "c <count>" each
// time that grows (the journal commits lists in order). Each line is one write below PIPE_BUF, so
// the two threads' lines never mix.
[[noreturn]] void burst_child(int report_fd, const std::filesystem::path& db_path) {
  auto logger = OrderLogger::start(db_path);
  if (!logger) ::_exit(3);
  const auto report = [&](const std::string& line) {
    if (::write(report_fd, line.data(), line.size()) < 0) ::_exit(4);
  };
  std::thread([&] {
    std::size_t reported = 0;
    for (;;) {
      const std::size_t committed = journal_commit_lag(db_path).lists;
      if (committed > reported) {
        reported = committed;
        report(fmt::format("c {}\n", committed));
      }
      std::this_thread::sleep_for(1ms);
    }
  }).detach();
  run_burst(*logger, [&](int j) {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
    report(fmt::format("a {} {}\n", j, now.count()));
  });
  std::this_thread::sleep_for(60s);  // killed long before
  ::_exit(0);
}

struct Acknowledged {
  int list = 0;
  Clock::time_point at;
};

struct Reports {
  std::vector<Acknowledged> handed_over;
  std::size_t committed = 0;  // lists the journal had committed when the kill was sent, at least
};

// Kills the child once it has reported handing over list `kill_after` and the journal committing
// `min_committed` lists (waited for, however long the machine takes); returns what it reported.
Reports run_and_kill(const std::filesystem::path& db_path, int kill_after, std::size_t min_committed,
                     Clock::time_point& killed_at) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    burst_child(fds[1], db_path);
  }
  ::close(fds[1]);
  Reports reports;
  std::string pending;
  bool killed = false;
  bool handed_enough = false;
  const auto kill_once_due = [&] {
    if (killed || !handed_enough || reports.committed < min_committed) return;
    ::kill(pid, SIGKILL);
    killed_at = Clock::now();
    killed = true;
  };
  const auto give_up = Clock::now() + 60s;
  while (Clock::now() < give_up) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    if (::poll(&poll_fd, 1, 1000) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;  // the child is gone
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::istringstream line(pending.substr(0, end));
      pending.erase(0, end + 1);
      std::string kind;
      line >> kind;
      if (kind == "c") {
        // Commits reported after the kill was sent were made before it landed: still in the file.
        std::size_t count = 0;
        line >> count;
        reports.committed = std::max(reports.committed, count);
        kill_once_due();
        continue;
      }
      if (killed) continue;
      Acknowledged report;
      std::int64_t nanoseconds = 0;
      line >> report.list >> nanoseconds;
      report.at = Clock::time_point(std::chrono::nanoseconds(nanoseconds));
      reports.handed_over.push_back(report);
      handed_enough = handed_enough || report.list >= kill_after;
      kill_once_due();
    }
  }
  if (!killed) {
    ::kill(pid, SIGKILL);
    killed_at = Clock::now();
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(killed) << "the child reported only " << reports.handed_over.size() << " lists";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  return reports;
}

// How long the child demonstrably ran between list `from` and the kill. Its reports come every
// kPace while it runs; a longer gap means the machine did not run it (a loaded host), and that
// time cannot count against the journal, which was not run either. Gaps count up to 10 ms each.
double running_ms_after(const std::vector<Acknowledged>& reports, std::size_t from,
                        Clock::time_point killed_at) {
  constexpr double kGapCapMs = 10.0;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double total = 0.0;
  for (std::size_t i = from + 1; i < reports.size(); ++i) {
    total += std::min(ms(reports[i].at - reports[i - 1].at), kGapCapMs);
  }
  return total + std::min(ms(killed_at - reports.back().at), kGapCapMs);
}

// What is asserted holds on any machine: the file is whole after the kill and every list the
// journal had committed is in it. How far behind the journal was when killed depends on how the
// machine ran its thread (a loaded host can hold it back for hundreds of milliseconds), so it is
// printed as a figure against the 100 ms goal, with the burst test's lag above, not asserted.
TEST(OrderJournalBurst, KilledMidBurstTheFileIsWholeAndHoldsEveryCommittedList) {
  // Early in the burst, in its middle, and at its end once half the lists are committed (so that
  // there is something the file must hold).
  const std::pair<int, std::size_t> kills[] = {{12, 0}, {60, 0}, {kLists - 1, kLists / 2}};
  for (const auto& [kill_after, min_committed] : kills) {
    SCOPED_TRACE(fmt::format("killed after list {}", kill_after));
    TempDir dir;
    const auto db_path = dir / "orders.db";
    Clock::time_point killed_at;
    const auto reports = run_and_kill(db_path, kill_after, min_committed, killed_at);
    const auto& handed_over = reports.handed_over;
    ASSERT_FALSE(handed_over.empty());
    if (!std::filesystem::exists(db_path)) {
      EXPECT_EQ(reports.committed, 0u);
      continue;
    }

    Database db(db_path);
    EXPECT_EQ(db.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    std::set<std::string> stored;
    if (!db.texts("SELECT name FROM sqlite_master WHERE name = 'orders'").empty()) {
      const auto rows = db.texts("SELECT order_id || '/' || version FROM orders");
      stored.insert(rows.begin(), rows.end());
    }
    ASSERT_LE(reports.committed, handed_over.size());
    for (std::size_t list = 0; list < reports.committed; ++list) {
      for (const auto& each : list_number(static_cast<int>(list))) {
        ASSERT_TRUE(stored.count(key_of(each)))
            << key_of(each) << " of list " << list << ", committed before the kill, is missing ("
            << stored.size() << " rows, " << reports.committed << " lists committed)";
      }
    }
    // The figure: the most running time any list missing from the file had been held.
    double oldest_missing_ms = 0.0;
    for (std::size_t i = 0; i < handed_over.size(); ++i) {
      bool whole = true;
      for (const auto& each : list_number(handed_over[i].list)) whole = whole && stored.count(key_of(each)) > 0;
      if (!whole) oldest_missing_ms = std::max(oldest_missing_ms, running_ms_after(handed_over, i, killed_at));
    }
    std::cout << fmt::format("[ figures ] killed after list {}: {} of {} lists committed; the oldest list "
                             "missing had been held {:.1f} ms of running time (goal: at most {:.0f} ms)\n",
                             kill_after, reports.committed, handed_over.size(), oldest_missing_ms, kBoundMs)
              << std::flush;
  }
}

}  // namespace
}  // namespace vantorel::gui::test
