// The open map archives: one PMTiles reader per map file, shared by every
// request that reads that map.
//
//   BRM_ASSIGN_OR_RETURN(auto reader, MapCache::Process().Get(path));
//   auto tile = reader->Tile(z, x, y);   // no lock held
//
// Get opens a file at its first use and hands out the same reader until
// the file's size or modification time changes (the command line replaces
// a map while the server runs); then it opens the new file and retires the
// old reader. A retired reader stays open for requests that still hold it:
// the cache keeps its own reference for kRetireAfter (60 s) and then drops
// it, and the reader (with its file) goes when the last request holding it
// is done, never under a running request. Nothing else removes an entry.
//
// Exactly one cache serves the process (Process()); tests make their own.
//
// Thread safety: every method may be called from any thread. mu_ is held
// for the whole of Get, the opening of an archive included, and never with
// another lock of the server; the readers are used after it is released.
// The retirement timers are tasks of the cache's own TaskGroup, which the
// destructor stops and joins. Lock order: mu_ before the TaskGroup's own
// lock (a timer is started under mu_); a timer takes mu_ alone.
#ifndef BRM_SERVER_MAP_CACHE_H_
#define BRM_SERVER_MAP_CACHE_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "pmtiles/pmtiles.h"

namespace brm::server {

class MapCache {
 public:
  static constexpr std::chrono::seconds kRetireAfter{60};

  // retire_after: how long a replaced reader stays in the cache's hands.
  explicit MapCache(std::chrono::milliseconds retire_after = kRetireAfter);
  // Drops every reader at once (requests still holding one keep it) and
  // joins the timers.
  ~MapCache();
  MapCache(const MapCache&) = delete;
  MapCache& operator=(const MapCache&) = delete;

  // The reader of the map file at path. The file's status error is
  // returned unchanged; a path that is not a regular file gives
  // ErrNotExist; an archive that does not open gives its error, and an
  // entry the cache already had for the path stays as it was.
  Result<std::shared_ptr<pmtiles::Reader>> Get(const std::string& path)
      EXCLUDES(mu_);

  // How many replaced readers the cache still holds (for tests).
  int Retiring() const EXCLUDES(mu_);

  // The one cache of the process, made at first use.
  static MapCache& Process();

 private:
  struct OpenMap {
    std::shared_ptr<pmtiles::Reader> reader;
    int64_t size = 0;
    timespec mod_time{};
  };
  // Holds r for retire_after_, then lets it go.
  void Retire(std::shared_ptr<pmtiles::Reader> r) REQUIRES(mu_);

  // Constant after construction.
  const std::chrono::milliseconds retire_after_;

  mutable Mutex mu_;
  std::map<std::string, OpenMap> open_ GUARDED_BY(mu_);
  int retiring_ GUARDED_BY(mu_) = 0;

  // Ends the retirement timers early; cancelled by the destructor.
  const std::pair<Context, Canceler> stop_;
  // Last: the timers are joined before anything they touch goes.
  TaskGroup timers_;
};

}  // namespace brm::server

#endif  // BRM_SERVER_MAP_CACHE_H_
