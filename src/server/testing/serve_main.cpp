/*
 * Turns the command line of a test server into a running server. ServeMain reads the flags,
 * prepares the data folder and passes a Config to the caller's serve function. RunServer is a body
 * for such a function: it opens the library, builds the Server and blocks in Run. Errors travel
 * back as Results and become an exit status only in ServeMain.
 */
#include "server/testing/serve_main.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/files.h"
#include "base/strings.h"
#include "fieldguide/fieldguide.h"
#include "library/library.h"
#include "ollama/client.h"

namespace brm::server::testing {

int ServeMain(int argc, char** argv, const std::string& name,
              const std::vector<std::string>& networks, ServeFunc serve) {
  std::string data;
  std::string listen;
  std::string network;
  // Flags are read in pairs, so a last argument without a value is not looked at. With "--data d
  // --listen", argc is 4 and the loop stops at i = 3; listen stays empty and the usage is printed.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--listen") listen = argv[i + 1];
    if (flag == "--network") network = argv[i + 1];
  }
  if (data.empty() || listen.empty() ||
      (!network.empty() && std::find(networks.begin(), networks.end(),
                                     network) == networks.end())) {
    std::fprintf(stderr,
                 "usage: %s --data DIR --listen HOST:PORT [--network %s]\n",
                 argv[0], Join(networks, "|").c_str());
    return 2;
  }
  // A lambda gives the macros a function returning Result<void> to return from, as ServeMain
  // itself returns int.
  auto run = [&]() -> Result<void> {
    config::Config cfg;
    cfg.data = data;
    cfg.listen = listen;
    BRM_RETURN_IF_ERROR(MakeDirs(cfg.ZimDir(), 0755));
    BRM_RETURN_IF_ERROR(MakeDirs(cfg.IndexDir(), 0755));
    const Context ctx = SignalContext();
    BRM_RETURN_IF_ERROR(fieldguide::Ensure(ctx, cfg.ZimDir(), cfg.IndexDir()));
    return serve(ctx, cfg, network);
  };
  if (auto r = run(); !r.ok()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error().text().c_str());
    return 1;
  }
  return 0;
}

Result<void> RunServer(const Context& ctx, const config::Config& cfg,
                       const std::string& network, catalog::Catalog catalog,
                       Server::DownloadRoutine download) {
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  // Closes the library on every return below, failures included. Declared before srv, it is
  // destroyed after it, so the Server is gone when Close runs.
  struct CloseLibrary {
    library::Library* lib;
    ~CloseLibrary() { lib->Close(); }
  } close_library{lib.get()};
  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(cfg.ollama));
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<Server> srv,
                       New(cfg, lib, std::move(catalog), oc));
  App app;
  if (!network.empty()) {
    app.host = "app.local";
    // Captures network by value, since the function is kept beyond this block.
    app.network = [network] {
      return NetworkState{.metered = network == "metered",
                          .offline = network == "offline"};
    };
  }
  srv->SetApp(std::move(app));
  srv->SetDownloadRoutine(std::move(download));
  return srv->Run(ctx);
}

}  // namespace brm::server::testing
