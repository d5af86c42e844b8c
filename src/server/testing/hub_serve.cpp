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
#include <memory>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/log.h"
#include "fetch/download.h"
#include "hf/testing/fake_hub.h"
#include "ollama/testing/fake_ollama.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"
#include "server/testing/serve_main.h"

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

Result<void> Serve(const Context& ctx, config::Config& cfg,
                   const std::string& network) {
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

  fetch::Settings settings;
  settings.progress_interval = std::chrono::milliseconds(0);
  return RunServer(ctx, cfg, network, TestCatalog(std::vector<catalog::Pack>{}),
                   DownloadOver(hub.transport(), settings, kTick));
}

}  // namespace
}  // namespace brm::server::testing

int main(int argc, char** argv) {
  return brm::server::testing::ServeMain(argc, argv, "hub serve", {"offline"},
                                         brm::server::testing::Serve);
}
