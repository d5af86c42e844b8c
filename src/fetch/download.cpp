// DownloadFrom: resume from the partial file, fetch the rest under the
// allowlist, and give the file its final name only when it matches.
#include "fetch/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <optional>

#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/path.h"
#include "base/url.h"
#include "fetch/client.h"
#include "fetch/disk.h"
#include "fetch/idle_timer.h"

namespace brm::fetch {
namespace {

using Clock = std::chrono::steady_clock;

// The cause with which the idle timer ends a transfer.
const Error ErrIdle = Error::Sentinel("no data for a minute");
// Ends the copy once one byte more than the pack's size has arrived: enough
// to tell that the body is too long without reading it to its end.
const Error ErrLimitReached = Error::Sentinel("fetch: body limit reached");

// How much is written between two requests to start writing back to disk.
constexpr int64_t kWritebackEvery = 8 << 20;

// A failure of the transfer itself: the text of ErrStopped and the
// cause's, recognisable as both.
Error Stopped(const Error& cause) {
  return Error::Join(ErrStopped.text() + ": " + cause.text(), ErrStopped,
                     cause);
}

// The writer through which the body is copied: the partial file, then the
// running hash, counting bytes, re-arming the idle timer and reporting
// progress at most once per interval.
class Counter {
 public:
  Counter(File& w, Sha256& hash, int64_t total, const Progress& progress,
          IdleTimer& idle, Clock::duration interval)
      : w_(w),
        hash_(hash),
        total_(total),
        progress_(progress),
        idle_(idle),
        interval_(interval) {}

  Result<void> Write(std::string_view data) {
    BRM_RETURN_IF_ERROR(w_.Write(data));
    hash_.Update(data);
    done += static_cast<int64_t>(data.size());
    unflushed_ += static_cast<int64_t>(data.size());
    if (unflushed_ >= kWritebackEvery) {
      w_.StartWriteback();
      unflushed_ = 0;
    }
    idle_.Reset();
    if (progress_) {
      Clock::time_point now = Clock::now();
      // The first write always reports: there is no last report yet.
      if (!last_ || now - *last_ > interval_) {
        last_ = now;
        progress_(done, total_);
      }
    }
    return Ok();
  }

  int64_t done = 0;

 private:
  File& w_;
  Sha256& hash_;
  const int64_t total_;
  const Progress& progress_;
  IdleTimer& idle_;
  const Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  int64_t unflushed_ = 0;
};

// Fetches the rest of the file after done bytes into part and hash; returns
// the bytes present afterwards.
Result<int64_t> Transfer(const Context& ctx, File& part, Sha256& hash,
                         int64_t done, const Progress& progress,
                         const catalog::Pack& pack, const Allowlist& allowlist,
                         const Settings& settings) {
  auto [child, cancel] = WithCancel(ctx);
  Canceler& cancel_child = cancel;
  // Declared after the canceler, so it stops before the canceler goes.
  IdleTimer idle(settings.idle, [&cancel_child] { cancel_child(ErrIdle); });

  BRM_ASSIGN_OR_RETURN(URL url, ParseURL(pack.url));
  BRM_RETURN_IF_ERROR(allowlist.Check(url));
  httpclient::Request req;
  req.url = pack.url;
  if (done > 0) req.headers.Set("Range", Sprintf("bytes=%d-", done));

  Counter copy(part, hash, pack.size, progress, idle,
               settings.progress_interval);
  int64_t left = 0;  // bytes the copy may still take
  std::optional<Error> refused;

  httpclient::StreamHandler handler;
  handler.on_head = [&](const httpclient::Response& head) -> Result<void> {
    if (head.status == 200) {
      if (done > 0) {
        // The server ignored the range: the whole file follows.
        if (auto emptied = part.Empty(); !emptied.ok()) {
          refused = emptied.error();
          return *refused;
        }
        hash.Reset();
        done = 0;
      }
    } else if (head.status != 206 || done == 0) {
      refused = Errorf("fetch: %s: %w", pack.url,
                       StatusError{head.status, head.Status()}.ToError());
      return *refused;
    }
    copy.done = done;
    int64_t rest = pack.size - done;
    left = rest < std::numeric_limits<int64_t>::max() ? rest + 1 : rest;
    return Ok();
  };
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    if (static_cast<int64_t>(chunk.size()) > left) {
      chunk = chunk.substr(0, static_cast<size_t>(left));
    }
    BRM_RETURN_IF_ERROR(copy.Write(chunk));
    left -= static_cast<int64_t>(chunk.size());
    if (left == 0) return ErrLimitReached;
    return Ok();
  };

  Client client(allowlist,
                settings.transport ? settings.transport : Transport());
  Result<httpclient::Response> sent = client.Stream(child, req, handler);
  idle.Stop();
  if (!sent.ok()) {
    const Error& err = sent.error();
    if (refused && err == *refused) return err;
    if (err != ErrLimitReached) {
      std::optional<Error> why = child.Cause();
      return Stopped(why && *why == ErrIdle ? ErrIdle : err);
    }
  }
  return copy.done;
}

}  // namespace

Result<std::string> DownloadFrom(const Context& ctx, const std::string& folder,
                                 const Progress& progress,
                                 const catalog::Pack& pack,
                                 const Allowlist& allowlist,
                                 const Settings& settings) {
  BRM_RETURN_IF_ERROR(CheckFileName(pack.file));
  BRM_RETURN_IF_ERROR(MakeDirs(folder, 0755));
  const std::string final_path = JoinPath({folder, pack.file});
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0) {
    // Already here: only check it; a file that fails stays for the user.
    BRM_RETURN_IF_ERROR(VerifyFile(final_path, pack));
    return final_path;
  }

  const std::string part_path = final_path + ".part";
  BRM_ASSIGN_OR_RETURN(File part,
                       File::Open(part_path, O_RDWR | O_CREAT, 0644));
  Sha256 hash;
  BRM_ASSIGN_OR_RETURN(int64_t done, HashRest(part, hash));
  if (done > pack.size) {
    BRM_RETURN_IF_ERROR(part.Empty());
    hash.Reset();
    done = 0;
  }
  if (done < pack.size) {
    BRM_ASSIGN_OR_RETURN(done, Transfer(ctx, part, hash, done, progress, pack,
                                        allowlist, settings));
  }

  BRM_RETURN_IF_ERROR(part.Sync());
  if (done != pack.size) {
    part.Close();
    RemoveQuietly(part_path);
    return Errorf("fetch: got %d bytes, want %d; deleted: %w", done, pack.size,
                  ErrMismatch);
  }
  BRM_ASSIGN_OR_RETURN(std::string got, hash.Hex());
  if (got != pack.sha256) {
    part.Close();
    RemoveQuietly(part_path);
    return Errorf("fetch: SHA-256 mismatch: got %s, want %s; deleted: %w", got,
                  pack.sha256, ErrMismatch);
  }
  part.Close();
  BRM_RETURN_IF_ERROR(Rename(part_path, final_path));
  return final_path;
}

Result<std::string> Download(const Context& ctx,
                             const std::vector<std::string>& mirrors,
                             const std::string& folder,
                             const Progress& progress,
                             const catalog::Pack& pack) {
  return DownloadFrom(ctx, folder, progress, pack, Mirrors(mirrors));
}

}  // namespace brm::fetch
