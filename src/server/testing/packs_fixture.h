// Test helpers for the download manager, the library swap and the library
// page: small real books (ZIM archives with their catalogue records), a
// test catalogue, and a transfer that runs only as far as the test lets it.
//
// Gate stands in for a transfer, either the download routine of the server
// (Routine) or a host's background fetcher (it is one): each transfer of a
// pack id waits for the test's commands (Report bytes, Finish, Fail) or for
// its context to end, in which case it fails the way an interrupted
// download does (wrapping fetch::ErrStopped).
//
// Thread-safe: the server's tasks run transfers while the test commands.
#ifndef BRM_SERVER_TESTING_PACKS_FIXTURE_H_
#define BRM_SERVER_TESTING_PACKS_FIXTURE_H_

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "catalog/catalog.h"
#include "fetch/download.h"
#include "httpclient/client.h"
#include "server/app.h"
#include "server/server.h"

namespace brm::server::testing {

// The mirror host of every test pack.
inline constexpr char kMirror[] = "mirror.example";

// n bytes that do not compress and differ from offset to offset (so a
// misplaced range shows), the same for the same seed.
std::string Noise(size_t n, uint32_t seed = 2463534242u);

// A download mirror's files for an HTTPS test server: each of *files (which
// must outlive the server) at /f/<name>, the whole file or, for "Range:
// bytes=N-", the rest from N as a 206 answer.
struct MirrorFiles {
  const std::map<std::string, std::string>* files = nullptr;
  // Sent in pieces of this many bytes with a pause before each, as a slow
  // mirror does; 0 sends the answer as fast as it goes.
  size_t piece = 0;
  std::chrono::milliseconds pause{0};
  // Sees every request first and returns after how many bytes of the
  // answer the connection is to break off (0: never).
  std::function<size_t(const httplib::Request&)> before;
};
void ServeFiles(httplib::Server& server, MirrorFiles mirror);

// A book: a ZIM archive titled title with one page per (title, text) pair,
// its UUID made from seed, as bytes.
Result<std::string> BookBytes(
    std::string_view title, uint8_t seed,
    const std::vector<std::pair<std::string, std::string>>& pages);

// The catalogue record of a pack holding bytes: file id + ".zim", the URL
// https://mirror.example/f/<id>.zim, the size and SHA-256 of bytes.
catalog::Pack PackFor(const std::string& id, const std::string& shelf,
                      std::string_view bytes);

// A catalogue of packs from kMirror, with a "starter" bundle of the given
// ids unless starter is nullopt.
catalog::Catalog TestCatalog(
    std::vector<catalog::Pack> packs,
    std::optional<std::vector<std::string>> starter = std::nullopt);

// The server's real download routine (fetch::DownloadFrom with settings)
// over transport, a client that reaches a test mirror or hub on loopback.
// With a pause, every progress report waits that long first, which holds
// the transfer back so that a browser sees it in progress.
Server::DownloadRoutine DownloadOver(
    std::shared_ptr<const httpclient::Client> transport,
    fetch::Settings settings = {},
    std::chrono::milliseconds pause = std::chrono::milliseconds(0));

class Gate : public Fetcher {
 public:
  // The bytes a finished transfer of id writes (none: an empty file).
  void SetContent(const std::string& id, std::string bytes) EXCLUDES(mu_);

  // The server's download routine over this gate: it writes
  // <folder>/<file>.part as bytes are reported and renames it at Finish.
  Server::DownloadRoutine Routine();
  // As a host's fetcher, it writes dest.
  Result<void> Fetch(const Context& ctx, const std::string& pack_id,
                     const std::string& url, const std::string& dest,
                     int64_t size, const fetch::Progress& progress) override;

  // Commands for the transfer of id (queued until one runs).
  void Report(const std::string& id, int64_t bytes) EXCLUDES(mu_);
  void Finish(const std::string& id) EXCLUDES(mu_);
  void Fail(const std::string& id, Error err) EXCLUDES(mu_);

  // Waits until id's transfer has begun n times in all (10 s at most).
  bool WaitStarts(const std::string& id, int n = 1) EXCLUDES(mu_);
  // The ids in the order their transfers began.
  std::vector<std::string> Started() const EXCLUDES(mu_);
  // How many transfers run now.
  int Running() const EXCLUDES(mu_);

 private:
  struct Command {
    enum { kReport, kFinish, kFail } kind;
    int64_t bytes = 0;
    std::optional<Error> err;
  };
  // The body of every transfer: part is the file the bytes go to, dest the
  // name it takes at Finish.
  Result<void> Run(const Context& ctx, const std::string& id,
                   const std::string& part, const std::string& dest,
                   int64_t size, const fetch::Progress& progress) EXCLUDES(mu_);
  void Push(const std::string& id, Command c) EXCLUDES(mu_);

  mutable Mutex mu_;
  CondVar cv_;
  std::map<std::string, std::string> content_ GUARDED_BY(mu_);
  std::map<std::string, std::deque<Command>> commands_ GUARDED_BY(mu_);
  std::vector<std::string> started_ GUARDED_BY(mu_);
  int running_ GUARDED_BY(mu_) = 0;
};

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_PACKS_FIXTURE_H_
