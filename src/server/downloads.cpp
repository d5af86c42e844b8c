// The download manager: the wanted list, the queue and the jobs.
#include "server/downloads.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/url.h"
#include "fetch/disk.h"
#include "fetch/download.h"
#include "hf/hf.h"
#include "server/server.h"
#include "usermodels/usermodels.h"

namespace brm::server {

namespace {

// downloads.json as a list of ids; a missing, unreadable or undecodable
// file is an empty list.
std::vector<std::string> ReadWanted(const std::string& path) {
  auto text = ReadFile(path);
  if (!text.ok()) return {};
  auto v = json::Parse(*text);
  if (!v.ok() || !v->is_array()) return {};
  std::vector<std::string> ids;
  for (const json::Value& id : *v) {
    if (!id.is_string()) return {};
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

bool PackDownloads::Queued(std::string_view id) const {
  return std::find(queue.begin(), queue.end(), id) != queue.end();
}

std::vector<std::string> PackDownloads::Wanted() const {
  return wanted_.value_or(std::vector<std::string>{});
}

void PackDownloads::Want(const std::string& id, bool add) {
  std::string text;
  uint64_t version = 0;
  {
    MutexLock lock(&mu);
    if (!wanted_) wanted_ = ReadWanted(wanted_file);
    std::vector<std::string>& list = *wanted_;
    auto it = std::find(list.begin(), list.end(), id);
    if (add == (it != list.end())) return;
    if (add) {
      list.push_back(id);
    } else {
      std::erase(list, id);
    }
    text = json::Dump(json::Value(list));
    version = ++wanted_version_;
  }
  // Two changes close together each encode their own copy; the writes take
  // turns, and a copy older than the last one tried is dropped, so the file
  // always ends with the latest list. A failed write is not retried: the
  // list in memory keeps the change and the next change writes it.
  MutexLock lock(&save_mu_);
  if (version <= saved_version_) return;
  saved_version_ = version;
  (void)WriteFileAtomic(wanted_file, text);
}

std::string Server::UserModelDir() const {
  return app_.model_dir.empty() ? usermodels::Dir(cfg_.data) : app_.model_dir;
}

std::optional<usermodels::Record> Server::UserModel(std::string_view id) const {
  if (!usermodels::Is(id)) return std::nullopt;
  auto records = usermodels::Load(cfg_.data);
  if (!records.ok()) {
    Logf("hf models: %v", records.error());
    return std::nullopt;
  }
  return usermodels::Find(*records, id);
}

std::string Server::PackDir(std::string_view id) const {
  return usermodels::Is(id) ? UserModelDir() : cfg_.ZimDir();
}

std::string Server::PackPath(const catalog::Pack& pack) const {
  return JoinPath({PackDir(pack.id), pack.file});
}

std::optional<catalog::Pack> Server::Pack(const std::string& id) const {
  if (auto p = cat_.Pack(id)) return p;
  if (auto r = UserModel(id)) return r->Pack();
  return std::nullopt;
}

int64_t Server::PartSize(const catalog::Pack& pack) const {
  int64_t n = FileSize(PackPath(pack) + ".part");
  return n <= pack.size ? n : 0;
}

bool Server::Installed(const catalog::Pack& pack) const {
  if (Exists(PackPath(pack))) return true;
  // On the desktop an imported model's file is gone; the model server
  // holds it under the recorded digest.
  if (usermodels::Is(pack.id) && app_.host.empty()) {
    auto r = UserModel(pack.id);
    return r && !r->ollama_digest.empty();
  }
  return false;
}

size_t Server::MaxActive() const { return app_.fetcher ? 4 : 1; }

fetch::Allowlist Server::Allow(std::string_view id) const {
  return usermodels::Is(id) ? hf::FileHosts() : fetch::Mirrors(cat_.mirrors);
}

NetworkState Server::Network() const {
  return app_.network ? app_.network() : NetworkState{};
}

std::string FailText(std::string_view id, const Error& err) {
  if (usermodels::Is(id)) {
    if (err.Is(fetch::ErrMismatch)) {
      return "The file did not match its checksum and was deleted.";
    }
    if (const auto* s = err.As<fetch::StatusError>();
        s != nullptr && (s->code == 401 || s->code == 403)) {
      return "This model needs a Hugging Face account. Brindlemarsh does not "
             "sign in.";
    }
  }
  // A transfer cut by a full disk stops like any other, but resuming it
  // would only fail again: the user sees what happened instead.
  const bool disk_full = err.Errno() == ENOSPC || err.Errno() == EDQUOT;
  if (err.Is(fetch::ErrStopped) && !disk_full) {
    return "The download stopped. Tap Resume to continue.";
  }
  return err.text();
}

void Server::Enqueue(const std::string& id) {
  {
    MutexLock lock(&packs_.mu);
    if (!packs_.active.contains(id) && !packs_.Queued(id)) {
      packs_.queue.push_back(id);
      packs_.failed.erase(id);
    }
  }
  packs_.Want(id, true);
  NextPack();
}

void Server::NextPack() {
  MutexLock lock(&packs_.mu);
  // Once the server is going away nothing new starts; what is queued is
  // asked for again after the next start.
  while (!life_.Done() && packs_.active.size() < MaxActive() &&
         !packs_.queue.empty()) {
    std::string id = packs_.queue.front();
    packs_.queue.erase(packs_.queue.begin());
    std::optional<catalog::Pack> pack = Pack(id);
    if (!pack) {
      Logf("pack %s: neither in the catalogue nor in the model list", id);
      continue;
    }
    auto [ctx, cancel] = WithCancel(life_);
    PackJob job;
    job.id = id;
    job.have = PartSize(*pack);
    job.cancel = std::make_shared<Canceler>(std::move(cancel));
    packs_.active.emplace(id, std::move(job));
    auto started = tasks_.Go(
        [this, ctx = ctx, pack = *std::move(pack)] { RunPack(ctx, pack); });
    if (!started.ok()) {
      packs_.active.erase(id);
      packs_.failed[id] = started.error().text();
      Logf("pack %s: %v", id, started.error());
    }
  }
}

void Server::RunPack(const Context& ctx, const catalog::Pack& pack) {
  const std::string& id = pack.id;
  auto progress = [this, &id](int64_t done, int64_t total) {
    MutexLock lock(&packs_.mu);
    if (auto it = packs_.active.find(id); it != packs_.active.end()) {
      it->second.have = done;
      it->second.checking = done >= total;
    }
  };
  auto note = [this, &id](const std::string& text) {
    MutexLock lock(&packs_.mu);
    if (auto it = packs_.active.find(id); it != packs_.active.end()) {
      it->second.in_app = text;
    }
  };

  Result<void> r = FetchPack(ctx, progress, note, pack);
  if (r.ok()) {
    {
      MutexLock lock(&packs_.mu);
      if (auto it = packs_.active.find(id); it != packs_.active.end()) {
        it->second.checking = true;
      }
    }
    // The job stays active, and the pack shows as checking, until the book
    // is indexed or the model file handed on; a cancel meanwhile does not
    // stop that.
    r = Arrived(pack);
  }

  std::optional<Error> failure;
  {
    MutexLock lock(&packs_.mu);
    auto it = packs_.active.find(id);
    const bool stopped = it != packs_.active.end() && it->second.stopped;
    const bool keep = it != packs_.active.end() && it->second.keep;
    if (stopped) {
      // A cancel loses the partial file, a pause keeps it; neither is a
      // failure, whatever the transfer returned.
      if (!keep) fetch::RemoveQuietly(PackPath(pack) + ".part");
    } else if (!r.ok() && !life_.Done()) {
      // A transfer cut by the server going away is no failure of the pack:
      // its partial file stays for the next start.
      packs_.failed[id] = FailText(id, r.error());
      failure = r.error();
    }
    if (it != packs_.active.end()) packs_.active.erase(it);
  }
  if (failure) Logf("pack %s: %v", id, *failure);
  NextPack();
}

Result<void> Server::Arrived(const catalog::Pack& pack) {
  if (usermodels::Is(pack.id)) {
    return model_added_ ? model_added_(pack) : Ok();
  }
  BookAdded(PackPath(pack));
  return Ok();
}

Result<void> Server::FetchPack(
    const Context& ctx, const fetch::Progress& progress,
    const std::function<void(const std::string&)>& note,
    const catalog::Pack& pack) {
  const std::string dir = PackDir(pack.id);
  const fetch::Allowlist allow = Allow(pack.id);
  auto in_program = [&]() -> Result<void> {
    auto r = download_(ctx, dir, progress, pack, allow);
    if (!r.ok()) return r.error();
    return Ok();
  };
  if (!app_.fetcher) return in_program();

  BRM_ASSIGN_OR_RETURN(URL url, ParseURL(pack.url));
  BRM_RETURN_IF_ERROR(allow.Check(url));
  BRM_RETURN_IF_ERROR(MakeDirs(dir, 0755));
  const std::string dest = PackPath(pack) + ".dl";
  auto fetched =
      app_.fetcher->Fetch(ctx, pack.id, pack.url, dest, pack.size, progress);
  if (fetched.ok()) {
    auto installed = fetch::Install(dest, dir, pack);
    if (!installed.ok()) return installed.error();
    return Ok();
  }
  // A cancel or pause meanwhile ends the job with the fetcher's error.
  if (ctx.Done()) return fetched.error();
  Logf("pack %s: background download failed (%v); downloading in the app",
       pack.id, fetched.error());
  note(fetched.error().text());
  return in_program();
}

}  // namespace brm::server
