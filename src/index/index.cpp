/*
 * Answers word queries from an SQLite file through a pool of read-only connections. Open checks
 * the stored uuid and pools its connection as the first; Search turns a query into one or two FTS5
 * expressions, and Match runs each on a connection taken with Acquire and given back with Release.
 * The pool and the closed flag are shared under mu_, which is not held while a query runs. A
 * connection must go back with its statement reset and its progress handler removed, since its
 * next user may be another thread.
 */
#include "index/index.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "index/path.h"
#include "index/sqlite.h"
#include "index/words.h"

namespace brm::index {

const Error ErrDifferentArchive =
    Error::Sentinel("index: built for a different archive");
const Error ErrClosed = Error::Sentinel("index: closed");

namespace {

// bm25 takes its weights in column order, title 10 and body 1. Lower is better, so ascending order
// puts the best first and the limit cuts the worst.
constexpr const char* kMatchSQL =
    "SELECT rowid, bm25(docs, 10.0, 1.0) AS s FROM docs WHERE docs MATCH ? "
    "ORDER BY s LIMIT ?";

// How many SQLite virtual-machine steps pass between two looks at the
// query's context.
constexpr int kProgressSteps = 1000;

// Idle connections kept for the next queries; more are opened when many
// queries run at once, and closed again when they are done.
size_t MaxIdle() {
  // hardware_concurrency may return 0 when the number is unknown; the pool then still keeps 2.
  static const size_t n = std::max(2u, std::thread::hardware_concurrency());
  return n;
}

// SQLite's progress callback: a nonzero return makes the running sqlite3_step fail with
// SQLITE_INTERRUPT.
int StopWhenDone(void* ctx) {
  return static_cast<const Context*>(ctx)->Done() ? 1 : 0;
}

}  // namespace

// Members are destroyed in reverse order, so match goes before db, as a statement must not outlive
// its connection.
struct Index::Conn {
  sql::Db db;
  sql::Stmt match;  // kMatchSQL, prepared once per connection
};

Index::Index(std::string path) : path_(std::move(path)) {}

Index::~Index() { (void)Close(); }

Result<std::unique_ptr<Index::Conn>> Index::Connect(const std::string& path) {
  BRM_ASSIGN_OR_RETURN(
      sql::Db db, sql::Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  BRM_RETURN_IF_ERROR(sql::Exec(db.get(), "PRAGMA query_only=1"));
  auto conn = std::make_unique<Conn>();
  conn->db = std::move(db);
  return conn;
}

Result<std::unique_ptr<Index>> Open(const std::string& path,
                                    const zim::Archive& archive) {
  struct stat st;
  // Checked first so that a missing file gives the file system's error instead of SQLite's.
  if (::stat(path.c_str(), &st) != 0) {
    return Error::PathError("stat", path, errno);
  }
  BRM_ASSIGN_OR_RETURN(auto conn, Index::Connect(path));
  // SQLite reads the file only when a statement needs it, so a file that is no database passes
  // Connect and fails here, where the path is added to the error.
  auto stored = [&]() -> Result<std::string> {
    BRM_ASSIGN_OR_RETURN(
        sql::Stmt s, sql::Prepare(conn->db.get(),
                                  "SELECT value FROM meta WHERE key='uuid'"));
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return Error("meta holds no uuid");
    if (rc != SQLITE_ROW) return sql::ErrorOf(conn->db.get());
    const unsigned char* v = sqlite3_column_text(s.get(), 0);
    return std::string(v != nullptr ? reinterpret_cast<const char*>(v) : "");
  }();
  if (!stored.ok()) return Errorf("index %s: %w", path, stored.error());
  if (*stored != UuidHex(archive.header())) return ErrDifferentArchive;

  std::unique_ptr<Index> idx(new Index(path));
  {
    MutexLock lock(&idx->mu_);  // not shared yet; keeps the rule uniform
    idx->idle_.push_back(std::move(conn));
  }
  return idx;
}

Result<std::unique_ptr<Index::Conn>> Index::Acquire() const {
  {
    MutexLock lock(&mu_);
    if (closed_) return ErrClosed;
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Outside the lock, so opening the file holds up no other query. If Close runs meanwhile,
  // Release drops this connection.
  return Connect(path_);
}

void Index::Release(std::unique_ptr<Conn> conn) const {
  MutexLock lock(&mu_);
  if (!closed_ && idle_.size() < MaxIdle()) idle_.push_back(std::move(conn));
  // Otherwise conn closes here.
}

Result<void> Index::Close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    MutexLock lock(&mu_);
    closed_ = true;
    // Taken out under the lock and closed after it; a second Close finds nothing and succeeds.
    idle.swap(idle_);
  }
  Result<void> result;
  for (auto& c : idle) {
    c->match.reset();
    auto r = sql::Close(std::move(c->db));
    if (!r.ok() && result.ok()) result = r;
  }
  return result;
}

Hits Index::Search(const Context& ctx, std::string_view query, int n) const {
  const std::vector<std::string> words = Words(query);
  if (words.empty()) return {};
  std::vector<std::string> quoted;
  quoted.reserve(words.size());
  // Words hold letters and digits only, so a pair of quotes makes each an
  // FTS5 string with nothing inside to escape.
  for (const auto& w : words) quoted.push_back("\"" + w + "\"");
  Hits all = Match(ctx, Join(quoted, " "), n);
  // For solar water the first try is "solar" "water", which FTS5 reads as AND; only an empty
  // answer without an error leads to "solar" OR "water". With one word both would be the same.
  if (all.error || !all.hits.empty() || quoted.size() == 1) return all;
  return Match(ctx, Join(quoted, " OR "), n);
}

Hits Index::Match(const Context& ctx, const std::string& expr, int n) const {
  Hits out;
  if (auto err = ctx.Err()) {
    out.error = *err;
    return out;
  }
  auto acquired = Acquire();
  if (!acquired.ok()) {
    out.error = acquired.error();
    return out;
  }
  std::unique_ptr<Conn> conn = std::move(acquired).value();
  sqlite3* db = conn->db.get();
  if (!conn->match) {
    auto s = sql::Prepare(db, kMatchSQL);
    if (!s.ok()) {
      out.error = s.error();
      Release(std::move(conn));
      return out;
    }
    conn->match = std::move(s).value();
  }
  sqlite3_stmt* st = conn->match.get();
  sqlite3_bind_text(st, 1, expr.data(), static_cast<int>(expr.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 2, n);
  // The handler holds a pointer to the caller's ctx, so it must be removed before the connection
  // is released.
  sqlite3_progress_handler(db, kProgressSteps, StopWhenDone,
                           const_cast<Context*>(&ctx));
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      auto done = ctx.Err();
      out.error =
          ((rc & 0xFF) == SQLITE_INTERRUPT && done) ? *done : sql::ErrorOf(db);
      break;
    }
    const sqlite3_int64 rowid = sqlite3_column_int64(st, 0);
    if (rowid < 0 || rowid > std::numeric_limits<uint32_t>::max()) {
      // Not an entry number: the file was not made by Build.
      out.hits.clear();
      out.error = Errorf("index: row id %d is no entry number", rowid);
      break;
    }
    out.hits.push_back(
        Hit{static_cast<uint32_t>(rowid), sqlite3_column_double(st, 1)});
  }
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  // Reset ends the read transaction, so a pooled connection holds no lock on the file.
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  Release(std::move(conn));
  return out;
}

int64_t Index::Docs() const {
  auto acquired = Acquire();
  if (!acquired.ok()) return 0;
  std::unique_ptr<Conn> conn = std::move(acquired).value();
  int64_t docs = 0;
  auto s =
      sql::Prepare(conn->db.get(), "SELECT value FROM meta WHERE key='docs'");
  if (s.ok() && sqlite3_step(s->get()) == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(s->get(), 0);
    if (v != nullptr) {
      docs = ParseInt(reinterpret_cast<const char*>(v)).value_or(0);
    }
  }
  // s outlives the Release below, so its statement is finalized now, while this thread still owns
  // the connection.
  if (s.ok()) s->reset();
  Release(std::move(conn));
  return docs;
}

}  // namespace brm::index
