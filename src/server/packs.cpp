// The endpoints of the download manager: start, pause or cancel a pack's
// download and tell whether any download runs.
#include "base/files.h"
#include "base/strings.h"
#include "fetch/disk.h"
#include "server/server.h"

namespace brm::server {

namespace {

constexpr char kOffline[] =
    "You are offline. Connect to the internet to download.";

void Accepted(httpserver::ResponseWriter& w) { w.WriteHeader(202); }

bool Downloading(const std::shared_ptr<DeviceStore>& store) {
  if (!store) return false;
  for (const DeviceOffer& o : store->Offers()) {
    if (o.state == "downloading") return true;
  }
  return false;
}

}  // namespace

void Server::ApiPackDownload(httpserver::ResponseWriter& w,
                             httpserver::Request& r) {
  // Hub models are queued by the model hub's endpoints, never here.
  std::optional<catalog::Pack> pack = cat_.Pack(r.PathValue("id"));
  if (!pack) return httpserver::WriteError(w, 404, "404 page not found");
  if (Network().offline) return httpserver::WriteError(w, 409, kOffline);
  if (Exists(PackPath(*pack))) return Accepted(w);
  const int64_t need = pack->size - PartSize(*pack);
  const int64_t free = FreeSpace();
  if (free >= 0 && free < need) {
    return httpserver::WriteError(
        w, 507,
        "Needs " + DecimalBytes(need) + ", " + DecimalBytes(free) + " free.");
  }
  Enqueue(pack->id);
  Accepted(w);
}

void Server::ApiPackCancel(httpserver::ResponseWriter& w,
                           httpserver::Request& r) {
  std::optional<catalog::Pack> pack = Pack(r.PathValue("id"));
  if (!pack) return httpserver::WriteError(w, 404, "404 page not found");
  // Only the exact text "1" makes a pause; anything else is a cancel.
  const bool keep = r.QueryValue("keep") == "1";
  std::shared_ptr<Canceler> cancel;
  {
    MutexLock lock(&packs_.mu);
    std::erase(packs_.queue, pack->id);
    packs_.failed.erase(pack->id);
    if (auto it = packs_.active.find(pack->id); it != packs_.active.end()) {
      it->second.stopped = true;
      it->second.keep = keep;
      cancel = it->second.cancel;
    }
  }
  // The context's callbacks abort the transfer; they run without the lock.
  if (cancel) (*cancel)();
  packs_.Want(pack->id, false);
  // A running job removes its own partial file as it ends.
  if (!cancel && !keep) fetch::RemoveQuietly(PackPath(*pack) + ".part");
  Accepted(w);
}

void Server::ApiDownloads(httpserver::ResponseWriter& w,
                          httpserver::Request& /*r*/) {
  bool active;
  {
    MutexLock lock(&packs_.mu);
    active = packs_.Busy();
  }
  if (!active) active = Downloading(app_.store) || Downloading(app_.map_store);
  WriteJSON(w, json::Value{{"active", active}});
}

}  // namespace brm::server
