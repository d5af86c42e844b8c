#include "index/build.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "base/time.h"
#include "base/work_lock.h"
#include "index/feed.h"
#include "index/path.h"
#include "index/sqlite.h"
#include "index/text.h"
#include "zim/entry.h"

namespace brm::index {
namespace {

constexpr int64_t kDocsPerTransaction = 5000;

constexpr const char* kSetup[] = {
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)",
    "CREATE VIRTUAL TABLE docs USING fts5(title, body, content='', "
    "tokenize='unicode61 remove_diacritics 2')",
};
// For the time of the filling only: FTS5 merges no segments while documents
// go in (the final optimize merges them all at once), and keeps a larger
// share of them in memory before writing a segment. Both settings live in
// the docs_config table, so they are set back before the optimize and
// their rows removed: the finished file holds what the statements above
// make.
constexpr const char* kFillSettings[] = {
    "PRAGMA cache_size=-8192",
    "INSERT INTO docs(docs, rank) VALUES('automerge', 0)",
    "INSERT INTO docs(docs, rank) VALUES('hashsize', 16777216)",
};
constexpr const char* kRestoreSettings[] = {
    "INSERT INTO docs(docs, rank) VALUES('automerge', 4)",
    "INSERT INTO docs(docs, rank) VALUES('hashsize', 1048576)",
    "DELETE FROM docs_config WHERE k IN ('automerge', 'hashsize')",
};
constexpr const char* kInsertDoc =
    "INSERT INTO docs(rowid, title, body) VALUES(?, ?, ?)";
constexpr const char* kInsertMeta = "INSERT INTO meta VALUES(?, ?)";

// The documents of one build, written in transactions.
class Writer {
 public:
  explicit Writer(sqlite3* db) : db_(db) {}

  Result<void> Begin() {
    BRM_RETURN_IF_ERROR(sql::Exec(db_, "BEGIN"));
    BRM_ASSIGN_OR_RETURN(insert_, sql::Prepare(db_, kInsertDoc));
    return Ok();
  }

  Result<void> Add(uint32_t entry, const std::string& title,
                   const std::string& body) {
    sqlite3_stmt* s = insert_.get();
    sqlite3_bind_int64(s, 1, entry);
    sqlite3_bind_text(s, 2, title.data(), static_cast<int>(title.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(s, 3, body.data(), static_cast<int>(body.size()),
                      SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    Result<void> r = rc == SQLITE_DONE ? Ok() : Result<void>(sql::ErrorOf(db_));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    BRM_RETURN_IF_ERROR(r);
    if (++docs_ % kDocsPerTransaction == 0) {
      BRM_RETURN_IF_ERROR(Commit());
      BRM_RETURN_IF_ERROR(Begin());
    }
    return Ok();
  }

  Result<void> Commit() {
    insert_.reset();
    return sql::Exec(db_, "COMMIT");
  }

  // Drops the statement so the connection can close. The transaction is
  // left open: closing the connection abandons it, and the work file is
  // abandoned with it.
  void Abandon() { insert_.reset(); }

  int64_t docs() const { return docs_; }

 private:
  sqlite3* db_;
  sql::Stmt insert_;
  int64_t docs_ = 0;
};

Result<void> InsertMeta(sqlite3* db, const char* key, const std::string& v) {
  BRM_ASSIGN_OR_RETURN(sql::Stmt s, sql::Prepare(db, kInsertMeta));
  sqlite3_bind_text(s.get(), 1, key, -1, SQLITE_STATIC);
  sqlite3_bind_text(s.get(), 2, v.data(), static_cast<int>(v.size()),
                    SQLITE_STATIC);
  if (sqlite3_step(s.get()) != SQLITE_DONE) return sql::ErrorOf(db);
  return Ok();
}

// Steps 2 to 9 of a build, on the locked, emptied work file.
Result<void> Fill(const Context& ctx, const zim::Archive& archive, sql::Db& db,
                  const Progress& progress) {
  for (const char* stmt : kSetup) {
    auto r = sql::Exec(db.get(), stmt);
    if (!r.ok()) return Errorf("index: %s: %w", stmt, r.error());
  }
  for (const char* stmt : kFillSettings) {
    BRM_RETURN_IF_ERROR(sql::Exec(db.get(), stmt));
  }
  const uint32_t total = archive.header().entry_count;
  Writer w(db.get());
  BRM_RETURN_IF_ERROR(w.Begin());
  auto filled = Feed(
      ctx, archive, kIndexTextCap,
      [&](uint32_t visited) -> Result<void> {
        if (auto err = ctx.Err()) return *err;
        if (progress) progress(visited, total);
        return Ok();
      },
      [&w](const Doc& d) { return w.Add(d.entry, d.title, d.body); });
  if (!filled.ok()) {
    w.Abandon();
    return filled;
  }
  BRM_RETURN_IF_ERROR(w.Commit());
  const std::string built_at = Time::FromUnix(Time::Now().Unix()).RFC3339();
  BRM_RETURN_IF_ERROR(InsertMeta(db.get(), "uuid", UuidHex(archive.header())));
  BRM_RETURN_IF_ERROR(InsertMeta(db.get(), "docs", std::to_string(w.docs())));
  BRM_RETURN_IF_ERROR(InsertMeta(db.get(), "built_at", built_at));
  for (const char* stmt : kRestoreSettings) {
    BRM_RETURN_IF_ERROR(sql::Exec(db.get(), stmt));
  }
  BRM_RETURN_IF_ERROR(
      sql::Exec(db.get(), "INSERT INTO docs(docs) VALUES('optimize')"));
  // The optimize leaves every page of the segments it merged free: with
  // merging held back during the build that is about half the file.
  BRM_RETURN_IF_ERROR(sql::Exec(db.get(), "VACUUM"));
  if (progress) progress(total, total);
  return Ok();
}

// Removes any journal SQLite may have left beside the work file, and with
// with_work the work file too.
void RemoveWorkFiles(const std::string& work, bool with_work) {
  if (with_work) ::unlink(work.c_str());
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    ::unlink((work + suffix).c_str());
  }
}

// Steps 1 to 10 of a build, holding the lock on the work file.
Result<void> BuildLocked(const Context& ctx, const zim::Archive& archive,
                         const std::string& path, WorkLock& lock,
                         const Progress& progress) {
  const std::string work = path + ".part";
  // Start from nothing: whatever an earlier, cancelled build left, including
  // a journal SQLite could take for one to roll back.
  BRM_RETURN_IF_ERROR(lock.Truncate());
  RemoveWorkFiles(work, /*with_work=*/false);

  BRM_ASSIGN_OR_RETURN(
      sql::Db db, sql::Open(work, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                      SQLITE_OPEN_NOMUTEX));
  auto filled = Fill(ctx, archive, db, progress);
  auto closed = sql::Close(std::move(db));
  BRM_RETURN_IF_ERROR(filled);
  BRM_RETURN_IF_ERROR(closed);
  // The journal and syncing are off while building; without this flush a
  // power cut soon after the rename could leave a damaged file under the
  // final name.
  BRM_RETURN_IF_ERROR(lock.Sync());
  BRM_RETURN_IF_ERROR(RenameFile(work, path));
  (void)SyncParentDir(path);
  return Ok();
}

}  // namespace

Result<void> Build(const Context& ctx, const zim::Archive& archive,
                   const std::string& path, const Progress& progress) {
  const std::string work = path + ".part";
  BRM_ASSIGN_OR_RETURN(WorkLock lock, WorkLock::Acquire(ctx, work));
  if (lock.waited() && Exists(path)) {
    // The build we waited for has put this archive's index in place. The
    // work file we hold now is a fresh, empty one.
    ::unlink(work.c_str());
    return Ok();
  }
  auto built = BuildLocked(ctx, archive, path, lock, progress);
  if (!built.ok() && !Is(built.error(), ErrCanceled) &&
      !Is(built.error(), ErrDeadlineExceeded)) {
    // A cancelled build may leave its work file for the next one to start
    // over on; any other failure removes it, since a disk that filled up
    // would otherwise stay full until someone deleted the file by hand.
    RemoveWorkFiles(work, /*with_work=*/true);
  }
  return built;
}

}  // namespace brm::index
