// The host options: what an application that embeds the web application
// (a phone app) may supply, and the interfaces it implements. The
// standalone program fills only the messaging hubs; every other member left
// empty selects the desktop behaviour.
//
// The standalone program has no implementation of DeviceModel, DeviceStore,
// DeviceDeleter or Fetcher; only an embedding host supplies them, and each
// must be safe to call from many request threads at once.
#ifndef BRM_SERVER_APP_H_
#define BRM_SERVER_APP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aprs/hub.h"
#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "fetch/download.h"
#include "msg/store.h"
#include "rockblock/hub.h"

// The mesh radio hub lives in a module of its own that only an embedding
// host supplies; the web application only holds it.
namespace brm::mesh {
class Hub;
}

namespace brm::server {

// A chat model run by the host; the assistant takes it as a Provider.
class DeviceModel : public assist::Provider {
 public:
  // The name shown in the model selector.
  virtual std::string Label() const = 0;
  // The model's own name.
  virtual std::string Model() const = 0;
};

// A host model that also says where it comes from; the model list shows
// it as the row's "source". A host implements it beside DeviceModel.
class DeviceModelSource {
 public:
  virtual ~DeviceModelSource() = default;
  virtual std::string Source() const = 0;
};

// One download the host can fetch for the user (a model or a map), as JSON:
// "id", "label", "group", "region", "kind" (each left out when empty),
// "size", "have", "state", "error", "note" (left out when empty), "metered"
// and "offline" (left out when false).
struct DeviceOffer {
  std::string id;
  std::string label;
  std::string group;
  std::string region;
  std::string kind;
  int64_t size = 0;
  int64_t have = 0;
  std::string state;
  std::string error;
  std::string note;
  bool metered = false;
  bool offline = false;

  json::Value ToJSON() const;
};

// The host's store of model or map downloads.
class DeviceStore {
 public:
  virtual ~DeviceStore() = default;
  // Starts fetching the offer with that id.
  virtual Result<void> Get(const std::string& id) = 0;
  virtual std::vector<DeviceOffer> Offers() = 0;
};

// A store that can also delete what it fetched.
class DeviceDeleter {
 public:
  virtual ~DeviceDeleter() = default;
  virtual Result<void> Delete(const std::string& id) = 0;
};

// The host's background downloader: writes the file at dest, reporting
// progress, until done, failed or ctx ends.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual Result<void> Fetch(const Context& ctx, const std::string& pack_id,
                             const std::string& url, const std::string& dest,
                             int64_t size, const fetch::Progress& progress) = 0;
};

// The device's network as the host sees it.
struct NetworkState {
  bool metered = false;
  bool offline = false;
};

struct App {
  // The host's own host name; not empty means "in the app".
  std::string host;
  // Shown instead of the chat while the host has no chat model.
  std::string chat_notice;
  // A hint for the library page on adding books, in the app.
  std::string add_books;
  // The target of the library page's "Import a .zim book" link, in the app.
  std::string import_url;
  // The host draws its own navigation: no top bar, body class "native".
  bool native_nav = false;
  // The host's chat models (none when absent).
  std::function<std::vector<std::shared_ptr<DeviceModel>>()> devices;
  // The host's store of model downloads; may also be a DeviceDeleter.
  std::shared_ptr<DeviceStore> store;
  // The host's store of map downloads.
  std::shared_ptr<DeviceStore> map_store;
  // Called instead of reopening the library after a book came or went.
  std::function<void()> library_changed;
  // The free space to report; absent: the data folder's.
  std::function<int64_t()> free_space;
  // The network state; absent: not metered and online.
  std::function<NetworkState()> network;
  // The host's background downloader.
  std::shared_ptr<server::Fetcher> fetcher;
  // The messaging hubs; each one set makes its pages and endpoints exist.
  std::shared_ptr<mesh::Hub> mesh;
  std::shared_ptr<aprs::Hub> aprs;
  std::shared_ptr<rockblock::Hub> rockblock;
  std::shared_ptr<msg::Store> messages;
  // The memory local models may use; absent: 70 % of physical memory.
  std::function<int64_t()> memory;
  // The folder for model-hub files; empty: models/hf in the data folder.
  std::string model_dir;
};

}  // namespace brm::server

#endif  // BRM_SERVER_APP_H_
