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
// across work on a library), the session store has a lock of its own, and
// none of the server's locks is ever held together with another.
#ifndef BRM_SERVER_SERVER_H_
#define BRM_SERVER_SERVER_H_

#include <memory>
#include <string>
#include <string_view>

#include "assist/assistant.h"
#include "assist/provider.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "config/online.h"
#include "embed/embed.h"
#include "httpserver/mux.h"
#include "httpserver/request.h"
#include "httpserver/response.h"
#include "library/library.h"
#include "ollama/client.h"
#include "online/keys.h"
#include "server/app.h"
#include "server/pages.h"
#include "server/sessions.h"
#include "server/templates.h"
#include "server/topics.h"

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

  // Answers the page template name with data (plus the keys every page
  // gets) and status. The page is made in memory first: a template error
  // is logged ("render %s: %v") and answered 500 "internal error", with
  // nothing of the page sent.
  void Render(httpserver::ResponseWriter& w, std::string_view name, Data data,
              int status = 200) const;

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
  // Every catalogue pack's state from the download manager; none while no
  // download manager is wired in.
  std::vector<PackState> PackStates() const;
  // The installed maps; none while no map listing is wired in.
  std::vector<MapRow> InstalledMaps() const;
  // The field-guide topics (without the checklist tile); none when the
  // field guide is not in the library or its guides cannot be read.
  std::vector<GuideTopic> GuideTopics() const;

 private:
  friend Result<std::unique_ptr<Server>> New(config::Config cfg,
                                             std::shared_ptr<library::Library>,
                                             catalog::Catalog cat,
                                             ollama::Client oc);
  Server(config::Config cfg, catalog::Catalog cat, ollama::Client oc,
         std::unique_ptr<TemplateSet> tmpl, embed::Tree static_files,
         std::shared_ptr<library::Library> lib);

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

  // Constant after construction.
  const config::Config cfg_;
  const catalog::Catalog cat_;
  const ollama::Client oc_;
  const std::unique_ptr<TemplateSet> tmpl_;
  Sessions sessions_;
  // The embedded web/static tree behind "/static/".
  const httpserver::Handler static_;
  // Written once by SetApp before Run, then only read.
  App app_;

  // The online AI key store (keys in the data folder, environment first).
  const std::shared_ptr<const online::Keys> keys_;
  // Makes the configured online model from settings; over keys_.
  std::function<Result<std::unique_ptr<server::OnlineModel>>(
      const config::Online&)>
      new_online_;
  // What other subsystems of the server show on the pages.
  PageSources sources_;

  // Guards the reload of the online settings; online_ is the last loaded.
  mutable Mutex mu_;
  mutable config::Online online_ GUARDED_BY(mu_);

  // Guards checklist.json: a GET's read against a PUT's write and rename.
  mutable Mutex checklist_mu_;

  mutable SharedMutex lib_mu_;
  std::shared_ptr<library::Library> lib_ GUARDED_BY(lib_mu_);
  // Whether lib_ was opened by the server itself (false for the library
  // handed to New): only such a library is closed once replaced.
  bool own_lib_ GUARDED_BY(lib_mu_) = false;
};

// Makes the server: parses every page template, takes the embedded static
// files and makes the empty session store. Opens no file and no socket. A
// template that does not parse is returned as the error.
Result<std::unique_ptr<Server>> New(config::Config cfg,
                                    std::shared_ptr<library::Library> lib,
                                    catalog::Catalog cat, ollama::Client oc);

// Answers value as JSON with a final newline ("<", ">" and "&" escaped),
// "Content-Type" "application/json" and "Cache-Control" "no-store". The
// status is the one the handler set before (200 by default); a failed
// write is not reported.
void WriteJSON(httpserver::ResponseWriter& w, const json::Value& value);

}  // namespace brm::server

#endif  // BRM_SERVER_SERVER_H_
