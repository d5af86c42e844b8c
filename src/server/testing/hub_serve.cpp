// A web server for the model hub picker's browser tests: the real Server
// over a data folder, with the field guide, a fake model hub over TLS on
// loopback and a fake local model server, and model files that arrive
// slowly, so that a browser sees the progress.
//
//   server_hub_serve --data DIR --listen 127.0.0.1:PORT [--network offline]
//
// With --network offline, the server answers as inside a phone host that
// reports no network.
//
// It logs "Brindlemarsh is serving http://..." once it listens, as `serve`
// does, and stops on an interrupt. The hub holds "maker/Tiny-GGUF" (two
// GGUF files of about 3 MB, the Q4_K_M one recommended),
// "maker/Locked-GGUF" (gated) and "maker/Tiny-Uncensored-GGUF".
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/log.h"
#include "fetch/client.h"
#include "fetch/download.h"
#include "fieldguide/fieldguide.h"
#include "hf/testing/fake_hub.h"
#include "library/library.h"
#include "ollama/client.h"
#include "ollama/testing/fake_ollama.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"

namespace brm::server::testing {
namespace {

// A model file's download reports every piece that arrives; each report
// waits this long, which holds the transfer back.
constexpr auto kTick = std::chrono::milliseconds(25);

std::string ModelBytes(size_t n, char seed) {
  std::string b = "GGUF\x03";
  b.append(n - b.size(), seed);
  return b;
}

Result<void> Serve(const std::string& data, const std::string& listen,
                   const std::string& network) {
  config::Config cfg;
  cfg.data = data;
  cfg.listen = listen;
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.ZimDir(), 0755));
  BRM_RETURN_IF_ERROR(MakeDirs(cfg.IndexDir(), 0755));
  const Context ctx = SignalContext();
  BRM_RETURN_IF_ERROR(fieldguide::Ensure(ctx, cfg.ZimDir(), cfg.IndexDir()));

  hf::testing::FakeHub hub;
  hub.AddRepo(
      {.id = "maker/Tiny-GGUF",
       .author = "maker",
       .card_data = {{"license", "apache-2.0"}},
       .downloads = 12345,
       .files = {
           {.name = "tiny-Q4_K_M.gguf", .content = ModelBytes(3'000'000, '4')},
           {.name = "tiny-Q8_0.gguf", .content = ModelBytes(3'500'000, '8')}}});
  hub.AddRepo({.id = "maker/Tiny-Locked-GGUF",
               .author = "maker",
               .gated = "manual",
               .downloads = 40,
               .files = {{.name = "locked-Q4_K_M.gguf", .content = "GGUF"}}});
  hub.AddRepo({.id = "maker/Tiny-Uncensored-GGUF",
               .author = "maker",
               .downloads = 7,
               .files = {{.name = "u-Q4_K_M.gguf", .content = "GGUFu"}}});
  ollama::testing::FakeOllama model_server;
  cfg.ollama = model_server.URL();

  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  struct CloseLibrary {
    library::Library* lib;
    ~CloseLibrary() { lib->Close(); }
  } close_library{lib.get()};
  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(cfg.ollama));
  BRM_ASSIGN_OR_RETURN(
      std::unique_ptr<Server> srv,
      New(cfg, lib, TestCatalog(std::vector<catalog::Pack>{}), oc));
  App app;
  if (network == "offline") {
    app.host = "app.local";
    app.network = [] { return NetworkState{.offline = true}; };
  }
  srv->SetApp(std::move(app));
  fetch::Settings settings;
  settings.progress_interval = std::chrono::milliseconds(0);
  srv->SetDownloadRoutine(DownloadOver(hub.transport(), settings, kTick));
  return srv->Run(ctx);
}

}  // namespace
}  // namespace brm::server::testing

int main(int argc, char** argv) {
  std::string data;
  std::string listen;
  std::string network;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--listen") listen = argv[i + 1];
    if (flag == "--network") network = argv[i + 1];
  }
  if (data.empty() || listen.empty() ||
      (!network.empty() && network != "offline")) {
    std::fprintf(
        stderr, "usage: %s --data DIR --listen HOST:PORT [--network offline]\n",
        argv[0]);
    return 2;
  }
  if (auto r = brm::server::testing::Serve(data, listen, network); !r.ok()) {
    std::fprintf(stderr, "hub serve: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
