// The indexes the journal view reads the order journal through, added to a journal file of any
// age: CREATE INDEX IF NOT EXISTS only, so the tables, their rows and the columns other programs
// read stay exactly as they are. An index on a column the file's table lacks (a file from an older
// version) is skipped. Called by the journal's writer on its own connection when it opens the
// file; any thread that owns the connection.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace vantorel::gui::trade_journal {

// Adds the missing indexes; answers the SQLite error texts of those that could not be made (the
// view then reads without them, only slower).
std::vector<std::string> add_journal_indexes(sqlite3* db);

}  // namespace vantorel::gui::trade_journal
