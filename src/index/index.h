// Index: the open full-text index of one archive.
//
// An index file is an SQLite database holding a table meta (uuid, docs,
// built_at) and a contentless FTS5 table docs(title, body) whose row ids are
// the archive's entry numbers (see build.h for how it is made). Open checks
// that the file belongs to the archive; Search answers word queries ranked
// by bm25, a title match weighing ten times a body match.
//
//   BRM_ASSIGN_OR_RETURN(auto idx, index::Open(index::Path(dir, *a), *a));
//   index::Hits found = idx->Search(ctx, "purify water", 20);
//
// Ownership: the Index owns its connections; it keeps nothing of the archive
// after Open. Holders usually share it (std::shared_ptr) with the book it
// belongs to, so it closes when its last user lets go.
//
// Thread safety: Search and Docs may run from any number of threads at once:
// each query takes a read-only connection of its own from a small pool (a
// new one when all are busy), so queries run in parallel and never share a
// connection. Close may run at any time; queries that are still running
// finish on their connection, which is then closed.
#ifndef BRM_INDEX_INDEX_H_
#define BRM_INDEX_INDEX_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "zim/archive.h"

namespace brm::index {

// "index: built for a different archive": Open of an index whose stored
// uuid is another archive's. Recognised with Is().
extern const Error ErrDifferentArchive;
// "index: closed": a query after Close.
extern const Error ErrClosed;

// One match: the archive entry number and the row's bm25 value (lower is
// better; matches are negative).
struct Hit {
  uint32_t entry = 0;
  double score = 0;
};

// The answer of Search: the hits best first, and the failure that ended the
// query, if any (with the hits read before it). A query stopped by its
// context fails with the context's error.
struct Hits {
  std::vector<Hit> hits;
  std::optional<Error> error;
};

class Index;

// Opens the index file at path for queries, read-only with query_only set on
// every connection. A missing file fails with the file system's error
// (Is(ErrNotExist)), unchanged; a file whose uuid cannot be read fails as
// "index <path>: <cause>"; another archive's index with ErrDifferentArchive.
Result<std::unique_ptr<Index>> Open(const std::string& path,
                                    const zim::Archive& archive);

class Index {
 public:
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  // Up to n hits for the words of query (Words): rows holding every word,
  // or, when there are none and the query has several words, rows holding
  // any of them. A query without words finds nothing and does not fail. n is
  // handed to SQLite as given (0 finds nothing, a negative n no limit).
  Hits Search(const Context& ctx, std::string_view query, int n) const;

  // The number of documents recorded at build time; 0 when unreadable.
  int64_t Docs() const;

  // Closes the idle connections now and the busy ones as their queries end.
  // Later queries fail with ErrClosed.
  Result<void> Close() EXCLUDES(mu_);

  const std::string& path() const { return path_; }

 private:
  struct Conn;
  friend Result<std::unique_ptr<Index>> Open(const std::string&,
                                             const zim::Archive&);

  explicit Index(std::string path);
  static Result<std::unique_ptr<Conn>> Connect(const std::string& path);
  Result<std::unique_ptr<Conn>> Acquire() const EXCLUDES(mu_);
  void Release(std::unique_ptr<Conn> conn) const EXCLUDES(mu_);
  // One FTS5 query expression.
  Hits Match(const Context& ctx, const std::string& expr, int n) const;

  // Constant after construction.
  const std::string path_;

  mutable Mutex mu_;
  mutable std::vector<std::unique_ptr<Conn>> idle_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace brm::index

#endif  // BRM_INDEX_INDEX_H_
