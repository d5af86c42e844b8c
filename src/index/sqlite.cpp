#include "index/sqlite.h"

#include <mutex>

namespace brm::index::sql {
namespace {

// SQLite counts every allocation under one process-wide mutex unless told
// not to, which serialises queries that run on separate connections. The
// setting must come before SQLite initialises; when someone else has
// initialised it already, the call fails harmlessly.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace

Error ErrorOf(sqlite3* db) {
  if (db == nullptr) return Error("out of memory");
  return Error(sqlite3_errmsg(db));
}

Result<Db> Open(const std::string& path, int flags) {
  // With SQLITE_USE_URI set at compile time or by sqlite3_config, a name
  // that begins with "file:" would be read as a URI and its query string as
  // options. A "./" in front keeps it a plain relative file name.
  InitOnce();
  std::string name = path;
  if (name.rfind("file:", 0) == 0) name = "./" + name;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, flags & ~SQLITE_OPEN_URI, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return ErrorOf(db.get());
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

Result<void> Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error err(msg != nullptr ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return err;
  }
  return Ok();
}

Result<Stmt> Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw,
                         nullptr) != SQLITE_OK) {
    return ErrorOf(db);
  }
  return Stmt(raw);
}

Result<void> Close(Db db) {
  sqlite3* raw = db.release();
  if (raw == nullptr) return Ok();
  if (sqlite3_close(raw) != SQLITE_OK) {
    Error err = ErrorOf(raw);
    // The handle stays allocated after a failed close; let SQLite free it
    // once whatever still holds it is gone.
    sqlite3_close_v2(raw);
    return err;
  }
  return Ok();
}

}  // namespace brm::index::sql
