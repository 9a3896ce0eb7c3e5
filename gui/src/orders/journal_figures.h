// How far the order journal (order_logger.h) runs behind: from log_orders to the commit of the
// transaction holding each order list. For benchmarks and diagnostics; safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vantorel::gui {

struct CommitLagFigures {
  std::size_t lists = 0;  // order lists measured (the most recent 20,000 at most)
  double p50_ms = 0.0;
  double p99_ms = 0.0;
  double max_ms = 0.0;
};

// The figures of the journal last started on `db_path` in this process (zeros when none was),
// up to now; they stay readable after that journal has ended.
CommitLagFigures journal_commit_lag(const std::filesystem::path& db_path);

}  // namespace vantorel::gui
