/*
 * Builds the web server object, wires its replaceable parts and runs it over HTTP or, in LAN mode,
 * HTTPS. New checks the embedded templates and static files before it constructs a Server, so a
 * Server exists only if both are usable. Run then builds the route table, puts the guard in front
 * of it, listens and serves until its context ends. Background work hangs on a separate lifetime
 * context, which the destructor cancels.
 */
#include "server/server.h"

#include <chrono>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "embedded/server_static.h"
#include "embedded/server_web.h"
#include "embedded/server_web_build.h"
#include "httpserver/content.h"
#include "httpserver/server.h"
#include "online/client.h"
#include "server/cert.h"
#include "server/guard.h"
#include "server/orbit_client.h"

namespace brm::server {

namespace {

// How long open requests may go on once the program is asked to stop.
constexpr auto kShutdownGrace = std::chrono::seconds(5);

// The online client as the server's online model.
class ClientModel final : public OnlineModel {
 public:
  explicit ClientModel(online::Client c) : c_(std::move(c)) {}
  Result<void> Chat(const Context& ctx,
                    const std::vector<ollama::Message>& messages,
                    const ollama::TokenFn& on_token) override {
    return c_.Chat(ctx, messages, on_token);
  }
  bool Online() const override { return true; }
  std::string Label() const override { return c_.Label(); }
  std::string Model() const override { return c_.Model(); }

 private:
  online::Client c_;
};

}  // namespace

// Members are initialised in the order the class declares them, and cfg_ comes first. The later
// ones must read cfg_, not cfg, which has been moved from by then.
Server::Server(config::Config cfg, catalog::Catalog cat, ollama::Client oc,
               std::unique_ptr<TemplateSet> tmpl, embed::Tree static_files,
               std::shared_ptr<library::Library> lib, Options options)
    : cfg_(std::move(cfg)),
      cat_(std::move(cat)),
      oc_(std::move(oc)),
      tmpl_(std::move(tmpl)),
      static_(httpserver::FileServer(std::move(static_files), "/static/")),
      keys_(std::make_shared<online::Store>(online::NewStore(cfg_.KeyDir()))),
      online_(cfg_.online),
      lib_(std::move(lib)),
      packs_(JoinPath({cfg_.data, "downloads.json"})),
      orbit_client_(DefaultOrbitClientMaker()) {
  // The closure holds its own share of the key store and its own copy of the client options, so it
  // does not need the Server. Settings arrive with each call, so a change takes effect at the next
  // model made.
  new_online_ = [keys = keys_, road = std::move(options.online)](
                    const config::Online& settings)
      -> Result<std::unique_ptr<server::OnlineModel>> {
    BRM_ASSIGN_OR_RETURN(online::Client c,
                         online::NewClient(settings, *keys, road));
    return std::unique_ptr<server::OnlineModel>(
        std::make_unique<ClientModel>(std::move(c)));
  };
  download_ = [](const Context& ctx, const std::string& folder,
                 const fetch::Progress& progress, const catalog::Pack& pack,
                 const fetch::Allowlist& allowlist) {
    return fetch::DownloadFrom(ctx, folder, progress, pack, allowlist);
  };
  // Capturing this is sound because a Server can be neither copied nor moved, so its address stays
  // the same for life.
  model_added_ = [this](const catalog::Pack& pack) { return ModelAdded(pack); };
  std::tie(life_, end_life_) = WithCancel(Context::Background());
}

// Cancelling must come before waiting: otherwise Wait would last until each task ended by itself,
// such as a close timer of 60 s. Members are destroyed only after this body, so tasks can still
// use them while they wind down.
Server::~Server() {
  // Running downloads stop with their partial files kept, an index build
  // stops where it is, and the timers close their libraries now.
  end_life_();
  tasks_.Wait();
}

Result<std::unique_ptr<Server>> New(config::Config cfg,
                                    std::shared_ptr<library::Library> lib,
                                    catalog::Catalog cat, ollama::Client oc) {
  return New(std::move(cfg), std::move(lib), std::move(cat), std::move(oc),
             Options());
}

Result<std::unique_ptr<Server>> New(config::Config cfg,
                                    std::shared_ptr<library::Library> lib,
                                    catalog::Catalog cat, ollama::Client oc,
                                    Options options) {
  // Both embedded trees go into one template set; a parse error leaves New here.
  BRM_ASSIGN_OR_RETURN(
      std::unique_ptr<TemplateSet> tmpl,
      TemplateSet::Parse({&web::Files(), &web_build::Files()}, PageFuncs()));
  const embed::Tree& static_files = static_files::Files();
  // One known file serves as the probe for the whole static tree.
  if (!static_files.Exists("app.css")) {
    return Error("server: the built-in web/static files are missing");
  }
  // The constructor is private and New is a friend, so plain new works here where std::make_unique
  // could not reach it.
  return std::unique_ptr<Server>(
      new Server(std::move(cfg), std::move(cat), std::move(oc), std::move(tmpl),
                 static_files, std::move(lib), std::move(options)));
}

// The returned copy is made under the lock and keeps the library alive for the caller, even if
// another one is swapped in right after.
std::shared_ptr<library::Library> Server::library() const {
  ReaderMutexLock lock(&lib_mu_);
  return lib_;
}

// The callback is tested before the call because a host may leave it unset; without it the notice
// is returned as it stands.
std::string Server::ChatNotice() const {
  if (app_.devices && !app_.devices().empty()) return "";
  return app_.chat_notice;
}

httpserver::Handler Server::Handler() { return Guarded(Routes()); }

// The inner handler shares ownership of mux, so the table lives as long as the handler does. The
// sessions are passed by address and stay owned by the Server.
httpserver::Handler Server::Guarded(std::shared_ptr<httpserver::Mux> mux) {
  return Guard({.lan = cfg_.LANMode(), .app_host = app_.host}, &sessions_,
               [mux](httpserver::ResponseWriter& w, httpserver::Request& r) {
                 mux->ServeHTTP(w, r);
               });
}

Result<void> Server::Run(const Context& ctx) {
  // Run does not go through Handler because it needs the table itself: the same mux must both
  // serve requests and name their lanes.
  std::shared_ptr<httpserver::Mux> mux = Routes();
  httpserver::ServerOptions options;
  options.handler = Guarded(mux);
  options.lane = [mux](const httpserver::Request& r) { return mux->LaneOf(r); };
  options.header_timeout = std::chrono::seconds(10);
  options.idle_timeout = std::chrono::seconds(120);
  httpserver::Server http(std::move(options));

  if (cfg_.LANMode()) {
    // The certificate comes before the socket: the listener takes it when
    // it binds.
    BRM_ASSIGN_OR_RETURN(Certificate cert, LoadOrCreateCert(cfg_.TLSDir()));
    httpserver::TlsConfig tls{.cert_pem = cert.cert_pem,
                              .key_pem = cert.key_pem};
    BRM_RETURN_IF_ERROR(http.Listen(cfg_.listen, &tls));
    Logf(
        "LAN mode: HTTPS with a self-signed certificate, SHA-256 "
        "fingerprint %s",
        cert.fingerprint);
    // Reached only once Listen has succeeded, so the log never announces an address that could not
    // be bound.
    Logf("Brindlemarsh is serving https://%s (login required)", cfg_.listen);
  } else {
    BRM_RETURN_IF_ERROR(http.Listen(cfg_.listen));
    Logf("Brindlemarsh is serving http://%s (this computer only)", cfg_.listen);
  }
  // Blocks until ctx ends, then for at most the grace period while open requests finish.
  return http.ServeUntil(ctx, kShutdownGrace);
}

}  // namespace brm::server
