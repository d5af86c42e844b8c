// Feed: the articles of an archive as documents for the index build, read
// in the order the archive stores them (internal to the index module).
//
// Reading entries in number order decodes a whole cluster again for nearly
// every article when the clusters are not in path order, as in archives
// packed in folder-scan order; on a large archive such a build never ends.
// Feed first reads every directory entry, then visits the articles by
// (cluster, blob), so that each cluster is decoded about once. Worker
// threads decode the clusters and turn the HTML into text; the caller's
// thread receives the documents in batches, each batch in ascending entry
// number, so that the full-text table sees rising row ids as long as it
// can.
//
// Thread safety: Feed runs in the caller's thread and calls tick and add
// there, never from a worker; the workers are joined before it returns.
#ifndef BRM_INDEX_FEED_H_
#define BRM_INDEX_FEED_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zim/archive.h"

namespace brm::index {

// One article to index: its entry number, title and plain text.
struct Doc {
  uint32_t entry = 0;
  std::string title;
  std::string body;
};

// Called before an entry is visited when the number visited before it is a
// multiple of every (0 first), with that number. The entries that are no
// article are visited as the directory is read, the articles as they are
// added. An error stops Feed, which returns it.
using Tick = std::function<Result<void>(uint32_t visited)>;
using Add = std::function<Result<void>(const Doc& doc)>;

struct FeedOptions {
  uint32_t every = 1000;  // entries between two ticks
  int workers = 0;        // threads making documents; 0 picks a number
  size_t batch = 2500;    // documents handed over in ascending entry order
};

// Visits every entry of archive (the articles of its content namespace, as
// IsArticle tells them, become documents with Text capped at cap bytes) and
// returns the first failure in visiting order: ctx's error when it ends
// (looked at every `every` entries read), an entry that cannot be read,
// "index: <entry path>: <cause>" for content that cannot be read, or what
// tick or add returned.
Result<void> Feed(const Context& ctx, const zim::Archive& archive, int64_t cap,
                  const Tick& tick, const Add& add,
                  const FeedOptions& options = {});

}  // namespace brm::index

#endif  // BRM_INDEX_FEED_H_
