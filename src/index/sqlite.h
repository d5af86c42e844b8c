// Thin RAII handles over the SQLite C interface, for this module only.
//
// A Db owns one connection and closes it when destroyed; a Stmt owns one
// prepared statement and finalises it. SQLite failures become brm::Error
// values carrying SQLite's own message. A connection is used by one thread
// at a time (connections are opened without SQLite's own mutex); the index
// hands each query a connection of its own.
#ifndef BRM_INDEX_SQLITE_H_
#define BRM_INDEX_SQLITE_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::index::sql {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The connection's last failure, in SQLite's words; on a connection that
// writes, behind the database file's path ("<path>: database or disk is
// full"). Exec's failures take the same form.
Error ErrorOf(sqlite3* db);

// Opens path with flags (SQLITE_OPEN_*). The path is always taken as a file
// name, never as a URI, whatever SQLite's global URI setting. A connection
// that may write reaches its files through a layer that asks the file fault
// hook (base/file_faults.h) before each write and sync.
Result<Db> Open(const std::string& path, int flags);

// Runs one statement that returns no rows.
Result<void> Exec(sqlite3* db, const char* sql);

Result<Stmt> Prepare(sqlite3* db, std::string_view sql);

// Closes db, reporting a failure to close (an unfinalised statement, or a
// write that could not be flushed).
Result<void> Close(Db db);

}  // namespace brm::index::sql

#endif  // BRM_INDEX_SQLITE_H_
