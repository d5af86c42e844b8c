// The library swap: after a book arrives or goes, a fresh library is opened
// from the zim and index folders and takes the place of the current one
// without stopping the requests that still work with the old one.
#include "base/files.h"
#include "base/log.h"
#include "index/build.h"
#include "index/path.h"
#include "server/server.h"
#include "zim/archive.h"

namespace brm::server {

void Server::Reload() {
  auto opened = library::Open(cfg_.ZimDir(), cfg_.IndexDir());
  if (!opened.ok()) {
    Logf("library: reopen: %v", opened.error());
    return;
  }
  std::shared_ptr<library::Library> old;
  bool owned = false;
  {
    WriterMutexLock lock(&lib_mu_);
    old = std::exchange(lib_, std::move(opened).value());
    owned = std::exchange(own_lib_, true);
  }
  // The library handed over at start is closed by its opener after the
  // server has stopped. One the server opened itself is kept a while after
  // it was replaced and then closes as its last user lets go, so a request
  // still working with it is never left with an emptied library.
  if (owned) CloseLater(std::move(old));
}

void Server::CloseLater(std::shared_ptr<library::Library> old) {
  auto started =
      tasks_.Go([old, life = life_, delay = library_close_delay_]() mutable {
        // The server going away ends the wait early.
        (void)life.WaitFor(delay);
        old.reset();
      });
  // Without a timer the old library closes as soon as its last user lets
  // go.
  if (!started.ok()) Logf("library: %v", started.error());
}

void Server::BookAdded(const std::string& path) {
  if (app_.library_changed) {
    app_.library_changed();
    return;
  }
  // Listed at once, with title search only.
  Reload();
  auto archive = zim::Open(path);
  if (!archive.ok()) {
    Logf("library: %s: %v", path, archive.error());
    return;
  }
  const std::string name(BaseName(path));
  const std::string index_file = index::Path(cfg_.IndexDir(), **archive);
  if (!Exists(index_file)) {
    if (auto r = MakeDirs(cfg_.IndexDir(), 0755); !r.ok()) {
      Logf("index %s: %v", name, r.error());
      return;
    }
    // A cancel of the download does not reach the build; only the server
    // going away stops it, and a later build starts it over.
    if (auto r = index::Build(life_, **archive, index_file); !r.ok()) {
      Logf("index %s: %v", name, r.error());
      return;
    }
  }
  // Listed again, now with full-text search.
  Reload();
}

void Server::BookRemoved() {
  if (app_.library_changed) {
    app_.library_changed();
    return;
  }
  Reload();
}

}  // namespace brm::server
