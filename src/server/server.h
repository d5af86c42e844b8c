// The web application: one Server per process, which `serve` builds once
// (New), hands the host options (SetApp) and runs until the program is
// asked to stop (Run).
//
//   BRM_ASSIGN_OR_RETURN(auto srv, server::New(cfg, lib, cat, oc));
//   srv->SetApp(app);
//   return srv->Run(ctx);   // serves until ctx ends
//
// Every request passes the guard (guard.h) and then the route table
// (routes.cpp), which is built once, inside Run, from the host options of
// that moment. Pages answer through Render, data through WriteJSON.
//
// Ownership: the server shares the library it was given with every
// request that is using it; a library the server did not open itself is
// never closed by it. The settings are read once at start and kept.
//
// Thread safety: SetApp is called before Run and never again. Everything a
// handler reaches is safe for concurrent requests: the library pointer sits
// behind lib_mu_ (held only while the pointer is read or swapped, never
// across work on a library), the session store and the download manager
// have locks of their own, and the online settings sit behind mu_ (held
// only while config.json is read or written, never across a network
// call). Downloads, index builds and the timers that close replaced
// libraries run as tasks of the server, which its destructor stops and
// joins.
//
// Lock order: the download manager's mutex (packs_.mu, downloads.h) before
// the process-wide lock of the hub model list (usermodels); no other two of
// the server's locks are ever held together.
#ifndef BRM_SERVER_SERVER_H_
#define BRM_SERVER_SERVER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "assist/assistant.h"
#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "config/online.h"
#include "embed/embed.h"
#include "fetch/allowlist.h"
#include "fetch/download.h"
#include "httpserver/mux.h"
#include "httpserver/request.h"
#include "httpserver/response.h"
#include "library/library.h"
#include "ollama/client.h"
#include "online/client.h"
#include "online/keys.h"
#include "satpass/update_runner.h"
#include "server/app.h"
#include "server/downloads.h"
#include "server/fallback.h"
#include "server/hub_models.h"
#include "server/packs.h"
#include "server/pages.h"
#include "server/sessions.h"
#include "server/templates.h"
#include "server/topics.h"
#include "usermodels/usermodels.h"

namespace brm::server {

// The configured online AI model (not a host option): made afresh from the
// online settings for each use.
class OnlineModel : public assist::Provider {
 public:
  // "Online: " and the provider's display label.
  virtual std::string Label() const = 0;
  // The model name the requests ask for.
  virtual std::string Model() const = 0;
};

// What only tests set when they make a server: the road to the online AI
// providers (a fake service on loopback). The program uses the defaults,
// the real network.
struct Options {
  online::ClientOptions online;
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Replaces the whole of the host options. REQUIRES: before Run.
  void SetApp(App app) { app_ = std::move(app); }
  const App& app() const { return app_; }

  // A new router holding the route table, wrapped in the guard. The
  // conditional groups follow the host options at the moment of the call.
  // The Server must outlive the handler.
  httpserver::Handler Handler();

  // Serves until ctx ends: listens on the "listen" setting (in LAN mode
  // over TLS 1.3 with the LAN certificate), logs where it serves, and when
  // ctx ends stops accepting and gives open requests 5 s to finish.
  // Returns nothing after that orderly shutdown, else the listen,
  // certificate or serve error.
  Result<void> Run(const Context& ctx);

  // The current library. The caller works with it without any lock.
  std::shared_ptr<library::Library> library() const EXCLUDES(lib_mu_);

  // The host's chat notice, or "" when the host reports a chat model (and
  // always for the standalone program).
  std::string ChatNotice() const;

  // The settings read at start.
  const config::Config& cfg() const { return cfg_; }
  // The built-in catalogue.
  const catalog::Catalog& catalog() const { return cat_; }

  // On the desktop: starts, each as a task of its own, the import into the
  // local model server of every complete hub model file not imported yet
  // and neither downloading nor being imported (model_import.cpp). The
  // model list asks for it before it lists the models.
  void ImportWaiting() EXCLUDES(packs_.mu);

  // Answers the page template name with data (plus the keys every page
  // gets) and status. The page is made in memory first: a template error
  // is logged ("render %s: %v") and answered 500 "internal error", with
  // nothing of the page sent.
  void Render(httpserver::ResponseWriter& w, std::string_view name, Data data,
              int status = 200) const;

  // The routine every download of the program goes through: DownloadFrom
  // of fetch unless replaced (tests hand in one over a local mirror).
  using DownloadRoutine = std::function<Result<std::string>(
      const Context& ctx, const std::string& folder,
      const fetch::Progress& progress, const catalog::Pack& pack,
      const fetch::Allowlist& allowlist)>;
  // REQUIRES: before the first request.
  void SetDownloadRoutine(DownloadRoutine d) { download_ = std::move(d); }
  // How long a library the server opened itself is kept open once
  // replaced, at the least (60 s; tests shorten it); it closes when its
  // last user lets go after that. REQUIRES: before the first request.
  void SetLibraryCloseDelay(std::chrono::milliseconds d) {
    library_close_delay_ = d;
  }

  // The orbit-data updates that the satellite endpoints start: one runner
  // for the process, so that at most one update runs at a time.
  satpass::UpdateRunner& orbit_updates() { return orbit_updates_; }
  // The maker of each update's client, by default bound to the orbit-data
  // host. REQUIRES for the setter: before Run.
  const satpass::OrbitClientMaker& orbit_client_maker() const {
    return orbit_client_;
  }
  void SetOrbitClientMaker(satpass::OrbitClientMaker make) {
    orbit_client_ = std::move(make);
  }

  // The parts of the pages that other subsystems of the server fill (the
  // download manager, the maps folder, the model hub's import step).
  // REQUIRES: before Handler or Run.
  void SetPageSources(PageSources sources) { sources_ = std::move(sources); }

  // The online AI settings, reloaded from config.json under mu_: empty
  // settings (off) while a host name is set; when config.json cannot be
  // loaded, the last settings with online AI turned off.
  config::Online OnlineSettings() const EXCLUDES(mu_);
  // The configured online model; null (and no error) while online AI is
  // off, else the model or the error of making it (such as "no API key is
  // stored").
  Result<std::unique_ptr<server::OnlineModel>> OnlineModel() const
      EXCLUDES(mu_);

  // A fresh assistant over lib (which the caller keeps alive while it uses
  // the assistant), the catalogue, the model-server client and the hub
  // model records read now (none when they cannot be read).
  assist::Assistant MakeAssistant(const library::Library& lib) const;

  // What the pages show of the library and the storage (storage.cpp).
  // Every installed book whose archive file exists, the field guide first,
  // then the others in library order.
  std::vector<BookRow> InstalledBooks() const;
  // The bytes that the program's content uses: books with their indexes,
  // maps, hub model files not yet imported and the host's ready model
  // downloads.
  int64_t UsedSpace() const;
  // The host's free space when it reports one, else the data folder's;
  // negative when unknown.
  int64_t FreeSpace() const;
  // The catalogue's starter set, or nullopt when it has none.
  std::optional<Starter> StarterData() const;
  // Every catalogue pack's state, in catalogue order: from the pack_states
  // page source when one is set, else from the download manager
  // (DownloadStates).
  std::vector<PackState> PackStates() const EXCLUDES(packs_.mu);
  // The installed maps: from the maps page source when one is set, else
  // the maps folder's own listing (MapRows).
  std::vector<MapRow> InstalledMaps() const;
  // The field-guide topics (without the checklist tile); none when the
  // field guide is not in the library or its guides cannot be read.
  std::vector<GuideTopic> GuideTopics() const;

 private:
  friend Result<std::unique_ptr<Server>> New(config::Config cfg,
                                             std::shared_ptr<library::Library>,
                                             catalog::Catalog cat,
                                             ollama::Client oc,
                                             Options options);
  Server(config::Config cfg, catalog::Catalog cat, ollama::Client oc,
         std::unique_ptr<TemplateSet> tmpl, embed::Tree static_files,
         std::shared_ptr<library::Library> lib, Options options);

  // The route table: every route of the web application, in one place.
  std::shared_ptr<httpserver::Mux> Routes();
  // mux behind the guard.
  httpserver::Handler Guarded(std::shared_ptr<httpserver::Mux> mux);

  // Handlers, by the page they serve.
  void CreditsPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void LoginPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void Login(httpserver::ResponseWriter& w, httpserver::Request& r);
  void Logout(httpserver::ResponseWriter& w, httpserver::Request& r);
  // Books, reading, search and settings.
  void Home(httpserver::ResponseWriter& w, httpserver::Request& r);
  void BookMain(httpserver::ResponseWriter& w, httpserver::Request& r);
  void Content(httpserver::ResponseWriter& w, httpserver::Request& r);
  void SearchPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiSuggest(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiSearch(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiModels(httpserver::ResponseWriter& w, httpserver::Request& r);
  void SettingsPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  // The preparedness checklist.
  void ChecklistPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiChecklist(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(checklist_mu_);
  void ApiSetChecklist(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(checklist_mu_);

  // The download manager (downloads.cpp): where a pack's files live, the
  // queue and its jobs.
  // The folder of hub model files: the host's, else models/hf.
  std::string UserModelDir() const;
  // The hub model record with that "hf/" id.
  std::optional<usermodels::Record> UserModel(std::string_view id) const;
  // The model folder for an "hf/" id, else the zim folder.
  std::string PackDir(std::string_view id) const;
  std::string PackPath(const catalog::Pack& pack) const;
  // The download record of a catalogue pack or a hub model.
  std::optional<catalog::Pack> Pack(const std::string& id) const;
  // The bytes of the pack's ".part" file; 0 when it is missing or longer
  // than the pack.
  int64_t PartSize(const catalog::Pack& pack) const;
  // The pack's file is in place, or (on the desktop) the hub model was
  // imported into the local model server.
  bool Installed(const catalog::Pack& pack) const;
  // How many downloads run at once: 4 with a host fetcher, else 1.
  size_t MaxActive() const;
  // The hosts a pack's download may reach.
  fetch::Allowlist Allow(std::string_view id) const;
  NetworkState Network() const;
  // Queues id unless it is queued or running (and forgets its failure),
  // marks it wanted and starts what may start.
  void Enqueue(const std::string& id) EXCLUDES(packs_.mu);
  // Starts queued downloads while fewer than MaxActive run.
  void NextPack() EXCLUDES(packs_.mu);
  // The body of one job's task.
  void RunPack(const Context& ctx, const catalog::Pack& pack)
      EXCLUDES(packs_.mu);
  // One transfer: through the host's fetcher first when there is one.
  Result<void> FetchPack(const Context& ctx, const fetch::Progress& progress,
                         const std::function<void(const std::string&)>& note,
                         const catalog::Pack& pack);
  // What follows a verified file: the library swap for a book, the model
  // hub's import step for a model file.
  Result<void> Arrived(const catalog::Pack& pack) EXCLUDES(packs_.mu);

  // Every catalogue pack's state as the download manager, the zim folder
  // and the current library tell it (library_page.cpp).
  std::vector<PackState> DownloadStates() const EXCLUDES(packs_.mu);

  // The download endpoints (packs.cpp).
  void ApiPackDownload(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);
  void ApiPackCancel(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);
  void ApiDownloads(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);

  // The model hub's endpoints (hub_models.cpp).
  void ApiHFSearch(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiHFRepo(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiHFAdd(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);
  void ApiHFModels(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);
  void ApiHFDelete(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(packs_.mu);
  // The hub model records; a load error is logged and gives none.
  std::vector<usermodels::Record> UserModels() const;
  // What the fit checks know of this device, for files of the repo id.
  HubDevice HFDevice(std::string_view repo) const;
  // The state of every record; stale records are dropped from the list.
  std::vector<HubModelState> HFStates() EXCLUDES(packs_.mu);

  // The import of hub models into the local model server
  // (model_import.cpp).
  // A finished, verified "hf/" download: a file that is not GGUF is
  // deleted (ErrNotGGUF); on the desktop the import runs now.
  Result<void> ModelAdded(const catalog::Pack& pack) EXCLUDES(packs_.mu);
  // Imports the id's file in the caller's task; returns at once when the
  // id's import already runs.
  void ImportModel(const std::string& id) EXCLUDES(packs_.mu);

  // The library page and its endpoints (library_page.cpp).
  void LibraryPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiPacks(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiDeleteBook(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiDeleteMap(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiDeleteDeviceModel(httpserver::ResponseWriter& w,
                            httpserver::Request& r);

  // The library swap (swap.cpp).
  // Opens a fresh library and swaps it in; a failure is logged and the
  // current library stays.
  void Reload() EXCLUDES(lib_mu_);
  // Keeps a replaced library for library_close_delay_, then lets go of it:
  // it closes when its last user does.
  void CloseLater(std::shared_ptr<library::Library> old);
  // A verified book was moved to path: list it, build its index, list it
  // again (or tell the host).
  void BookAdded(const std::string& path);
  // A book's files were deleted.
  void BookRemoved();

  // The chat: its page, the answer stream, the online AI panel and the
  // host's download offers (chat.cpp, chat_api.cpp, online_api.cpp,
  // offers.cpp).
  void ChatPage(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiChat(httpserver::ResponseWriter& w, httpserver::Request& r);
  void ApiOnline(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(mu_);
  void ApiSetOnline(httpserver::ResponseWriter& w, httpserver::Request& r)
      EXCLUDES(mu_);
  // Hands the offer named by the request to store (the host's model or map
  // store; 404 when the host has none).
  void GetOffer(DeviceStore* store, httpserver::ResponseWriter& w,
                httpserver::Request& r);

  // The page the user asks about, read from the current library with a
  // text cap of 8000 bytes; "that page is not in the library" when it
  // cannot be had.
  Result<library::Result> AskPage(std::string_view book,
                                  std::string_view path) const;
  // The offline model that answers when the online one fails: the host's
  // first chat model, else the first usable local chat model (chosen
  // within 5 s), with its label.
  Result<OfflineChoice> FallbackProvider(const Context& ctx) const;
  // The bare system prompt the assistant writes for an online (true) or an
  // offline model.
  std::string SystemPrompt(bool online) const;
  // The state of the online AI panel (the answer of GET /api/online).
  json::Value OnlineState() const EXCLUDES(mu_);

  // Constant after construction.
  const config::Config cfg_;
  const catalog::Catalog cat_;
  const ollama::Client oc_;
  const std::unique_ptr<TemplateSet> tmpl_;
  Sessions sessions_;
  // The embedded web/static tree behind "/static/".
  const httpserver::Handler static_;
  // The online AI key store (keys in the data folder, environment first).
  const std::shared_ptr<const online::Keys> keys_;
  // Makes the configured online model from settings, over keys_; set by
  // the constructor.
  std::function<Result<std::unique_ptr<server::OnlineModel>>(
      const config::Online&)>
      new_online_;
  // Written once by SetApp before Run, then only read.
  App app_;
  // What other subsystems of the server show on the pages; written once by
  // SetPageSources before Run, then only read.
  PageSources sources_;

  // Guards the reload and save of the online settings; online_ is the last
  // loaded.
  mutable Mutex mu_;
  mutable config::Online online_ GUARDED_BY(mu_);

  // Guards checklist.json: a GET's read against a PUT's write and rename.
  mutable Mutex checklist_mu_;

  mutable SharedMutex lib_mu_;
  std::shared_ptr<library::Library> lib_ GUARDED_BY(lib_mu_);
  // Whether lib_ was opened by the server itself (false for the library
  // handed to New): only such a library is closed once replaced.
  bool own_lib_ GUARDED_BY(lib_mu_) = false;
  std::chrono::milliseconds library_close_delay_{std::chrono::seconds(60)};

  // The download manager's queue, jobs and wanted list, and the routine of
  // each transfer.
  mutable PackDownloads packs_;
  DownloadRoutine download_;
  // The model hub's import step for a finished "hf/" download, called
  // while its job is still active and checking; its error becomes the
  // download's failure. Empty: the file stays in the model folder.
  std::function<Result<void>(const catalog::Pack&)> model_added_;

  // Set before Run, then only read.
  satpass::OrbitClientMaker orbit_client_;
  // Its destructor waits for a running update.
  satpass::UpdateRunner orbit_updates_;

  // The server's lifetime: download jobs, index builds and the timers that
  // close replaced libraries end with it. The destructor ends it and then
  // joins every task, so these stay the last members.
  Context life_ = Context::Background();
  Canceler end_life_;
  TaskGroup tasks_;
};

// Makes the server: parses every page template, takes the embedded static
// files and makes the empty session store. Opens no file and no socket. A
// template that does not parse is returned as the error.
Result<std::unique_ptr<Server>> New(config::Config cfg,
                                    std::shared_ptr<library::Library> lib,
                                    catalog::Catalog cat, ollama::Client oc);
// New with options (tests).
Result<std::unique_ptr<Server>> New(config::Config cfg,
                                    std::shared_ptr<library::Library> lib,
                                    catalog::Catalog cat, ollama::Client oc,
                                    Options options);

// Answers value as JSON with a final newline ("<", ">" and "&" escaped),
// "Content-Type" "application/json" and "Cache-Control" "no-store". The
// status is the one the handler set before (200 by default); a failed
// write is not reported.
void WriteJSON(httpserver::ResponseWriter& w, const json::Value& value);

}  // namespace brm::server

#endif  // BRM_SERVER_SERVER_H_
