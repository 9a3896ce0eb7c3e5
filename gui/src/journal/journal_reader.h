// Reads the order journal (orders.db) for the journal view, through a connection of its own opened
// read-only. The journal's writer keeps writing meanwhile: in WAL mode a reader sees the commits
// made before its read began and never holds the writer up, so a read does not depend on when the
// writer commits. A file from an older version is read as far as it goes: a missing table or
// column, rows without an order id and a raw_json that does not parse each leave a note for the
// trader instead of failing the read.
//
// Thread safety: each call opens and closes its own connection; any worker thread, never the
// window's main thread (a read of a month takes tens of milliseconds).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "journal/executions.h"
#include "journal/trading_days.h"

namespace vantorel::gui::trade_journal {

struct JournalRead {
  bool file_found = false;
  // Every account with rows in the journal, sorted.
  std::vector<std::string> accounts;
  // Every journalled version of each order of `account` with a row in the window (versions from
  // before the window included: a fill is measured from the version before it).
  std::vector<JournalRow> rows;
  // The key-to-acknowledgement times of the account's orders sent in the window.
  std::vector<double> key_to_ack_ms;
  // For the trader: what the file lacks and what was left out because of it.
  std::vector<std::string> notes;
};

// Reads the rows of `account` in [window.start_ms, window.end_ms). An empty account reads every
// account. A missing file answers no rows and a note; the error is for a file that exists but
// cannot be read as a journal ("Cannot read the journal {path}: {why}").
tl::expected<JournalRead, std::string> read_journal(const std::filesystem::path& path,
                                                    const std::string& account, Window window);

}  // namespace vantorel::gui::trade_journal
