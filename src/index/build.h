// Build: makes the full-text index file of an archive.
//
// The index is an SQLite database with exactly this schema, so that an index
// file from any build of the program can be read by any other:
//
//   CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)
//     -- "uuid" (32 lower-case hex digits), "docs" (decimal), "built_at"
//     -- (RFC 3339 UTC, whole seconds)
//   CREATE VIRTUAL TABLE docs USING fts5(title, body, content='',
//     tokenize='unicode61 remove_diacritics 2')
//     -- rowid = entry number of an article, body = Text(html, 65536)
//
// Articles are read in the order their clusters lie in the file (each
// cluster decoded about once, on worker threads that also turn the HTML
// into text), whatever order their entry numbers have; each row id is still
// the article's entry number. The file is written as "<path>.part" by the
// calling thread with the journal and syncing off, in transactions of 5,000
// documents, with segment merging held back until the one optimize at the
// end, flushed to disk and then renamed to path, so a path that exists
// always holds a whole index. A cancelled build leaves the ".part" file,
// which the next build starts over; a build that fails for any other reason
// (a full disk above all) removes it, so that it does not keep the space.
//
// Thread safety: Build runs in the caller's thread. Builds of different
// archives may run at once. Two builds of the same archive (in one process
// or two) are kept apart by a lock on the ".part" file: the second waits
// for the first, and when that one has put the index in place, returns
// without building it again.
#ifndef BRM_INDEX_BUILD_H_
#define BRM_INDEX_BUILD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zim/archive.h"

namespace brm::index {

// Called with (entries visited, archive entry count) before entry 0, every
// 1,000 entries, and once more at the end with the count twice. A build that
// finds, after waiting for another build of the same archive, that the
// index is in place returns success without calling it at all.
using Progress = std::function<void(uint32_t done, uint32_t total)>;

// Builds the index of archive into path. The context is looked at before
// every 1,000th entry; when it has ended, Build stops with its error. Fails
// with "index: <statement>: <cause>" when a pragma or table statement fails
// and "index: <entry path>: <cause>" when an article cannot be read; every
// other failure is returned as SQLite, the archive or the file system gave
// it. progress may be empty.
Result<void> Build(const Context& ctx, const zim::Archive& archive,
                   const std::string& path, const Progress& progress = {});

}  // namespace brm::index

#endif  // BRM_INDEX_BUILD_H_
