// The download manager's state: one queue and one lock for every download
// the web application makes, content packs of the catalogue and model files
// added from the model hub (pack ids beginning "hf/") alike.
//
// The Server owns one PackDownloads (its member packs_) and does the work in
// downloads.cpp: a request enqueues an id, NextPack turns queued ids into
// jobs while fewer than the limit run (one, or four with a host fetcher),
// and each job runs on a task of the server's task group under a context of
// its own that derives from the server's lifetime, never from the request
// that queued it. A finished content pack goes to the library swap (the
// book is listed, indexed and listed again), a finished model file to the
// model hub's import step; only then does the job end and the next one
// start.
//
// The wanted list mirrors downloads.json in the data folder: a compact JSON
// array of pack ids in the order they were first wanted. It is read at the
// first Want and written by Want only, one write at a time and always with
// the latest list, so an older list can never land after a newer one.
//
// Lock order: mu before the process-wide lock of the hub model list
// (usermodels), which resolving a hub model id takes while mu is held; mu
// before the task group's own lock (a job is started under mu). mu is held
// only over these records: never across a transfer, a library reopen, an
// index build, a model import, a cancel's context callbacks or a write of
// downloads.json. The write lock of downloads.json is taken only after mu
// has been released.
//
// Thread safety: every member guarded by mu is read and changed only with
// mu held; Want takes the locks itself.
#ifndef BRM_SERVER_DOWNLOADS_H_
#define BRM_SERVER_DOWNLOADS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::server {

// One running download.
struct PackJob {
  std::string id;
  // Bytes on disk so far: the partial file's size at the start, then what
  // the transfer reports.
  int64_t have = 0;
  // All bytes are there and the file is being verified, installed, indexed
  // or imported.
  bool checking = false;
  // Ends the job's own context. Shared, so that a cancel can call it after
  // releasing mu (its callbacks abort the transfer).
  std::shared_ptr<Canceler> cancel;
  // A cancel or pause asked the job to stop.
  bool stopped = false;
  // Set by a pause: the partial file stays when the job ends.
  bool keep = false;
  // The host fetcher's failure text while the job downloads in the program
  // instead; empty otherwise.
  std::string in_app;
};

struct PackDownloads {
  // wanted_file: downloads.json in the data folder.
  explicit PackDownloads(std::string wanted_file)
      : wanted_file(std::move(wanted_file)) {}

  // Whether id is waiting in the queue.
  bool Queued(std::string_view id) const REQUIRES(mu);
  // Whether any download is running or waiting.
  bool Busy() const REQUIRES(mu) { return !active.empty() || !queue.empty(); }
  // The wanted list; empty until the first Want has read downloads.json.
  std::vector<std::string> Wanted() const REQUIRES(mu);

  // Adds id to the wanted list (add) or removes every occurrence of it,
  // and rewrites downloads.json when the list changed. A write failure is
  // ignored: the list in memory keeps the change.
  void Want(const std::string& id, bool add) EXCLUDES(mu, save_mu_);

  const std::string wanted_file;

  Mutex mu;
  // Waiting downloads in the order asked for; an id is never in it twice.
  std::vector<std::string> queue GUARDED_BY(mu);
  // Running downloads by pack id.
  std::map<std::string, PackJob> active GUARDED_BY(mu);
  // The user's text of the last failure of each pack.
  std::map<std::string, std::string> failed GUARDED_BY(mu);
  // Hub models being imported into the local model server, and the note
  // that says why a downloaded model still waits; kept by the import step.
  std::set<std::string> importing GUARDED_BY(mu);
  std::map<std::string, std::string> notes GUARDED_BY(mu);

 private:
  // Absent until the first Want reads downloads.json.
  std::optional<std::vector<std::string>> wanted_ GUARDED_BY(mu);
  // Counts the changes of the list; each encoded copy carries its number.
  uint64_t wanted_version_ GUARDED_BY(mu) = 0;

  // Serialises the writes of downloads.json; saved_version_ is the newest
  // copy written (or tried), and an older copy is never written after it.
  Mutex save_mu_ ACQUIRED_AFTER(mu);
  uint64_t saved_version_ GUARDED_BY(save_mu_) = 0;
};

}  // namespace brm::server

#endif  // BRM_SERVER_DOWNLOADS_H_
