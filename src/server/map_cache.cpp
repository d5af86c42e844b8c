/*
 * Serves map readers from a table keyed by path, checking the file's status at each request. An
 * unchanged file gives the stored reader; a changed one is opened anew and the old reader passes
 * to a timer task. The tasks share retiring_ and the stop signal with the cache.
 */
#include "server/map_cache.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/log.h"

namespace brm::server {

MapCache::MapCache(std::chrono::milliseconds retire_after)
    : retire_after_(retire_after), stop_(WithCancel(Context::Background())) {}

MapCache::~MapCache() {
  // Cancelled first, or Wait would last until the longest timer ran out.
  stop_.second();
  timers_.Wait();
}

MapCache& MapCache::Process() {
  static MapCache cache;
  return cache;
}

Result<std::shared_ptr<pmtiles::Reader>> MapCache::Get(
    const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error::PathError("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return ErrNotExist;
  const int64_t size = st.st_size;
  const timespec mod_time = st.st_mtim;

  MutexLock lock(&mu_);
  auto it = open_.find(path);
  if (it != open_.end() && it->second.size == size &&
      it->second.mod_time.tv_sec == mod_time.tv_sec &&
      it->second.mod_time.tv_nsec == mod_time.tv_nsec) {
    return it->second.reader;
  }
  // Opened before the table is touched, so a failure returns with the old entry intact.
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<pmtiles::Reader> opened,
                       pmtiles::Open(path));
  std::shared_ptr<pmtiles::Reader> reader = std::move(opened);
  if (it != open_.end()) {
    Retire(std::move(it->second.reader));
    it->second = OpenMap{reader, size, mod_time};
  } else {
    open_.emplace(path, OpenMap{reader, size, mod_time});
  }
  return reader;
}

void MapCache::Retire(std::shared_ptr<pmtiles::Reader> r) {
  ++retiring_;
  auto started = timers_.Go([this, r = std::move(r)]() mutable {
    (void)stop_.first.WaitFor(retire_after_);
    // The last request still reading it closes the file when it is done.
    r.reset();
    // Locked after the reset, so a file closed there is not closed under mu_.
    MutexLock lock(&mu_);
    --retiring_;
  });
  if (!started.ok()) {
    // Without a timer the reader goes with its last request at once.
    Logf("maps: %v", started.error());
    --retiring_;
  }
}

int MapCache::Retiring() const {
  MutexLock lock(&mu_);
  return retiring_;
}

}  // namespace brm::server
