// A web server for the library page's browser tests: the real Server over
// a data folder, with the field guide, a small test catalogue and its
// downloads from an HTTPS mirror on loopback that sends each file slowly,
// so that a browser sees the progress and can pause or cancel.
//
//   server_library_serve --data DIR --listen 127.0.0.1:PORT [--network N]
//
// With --network metered or offline, the server answers as inside a phone
// host that reports such a network.
//
// It logs "Brindlemarsh is serving http://..." once it listens, as `serve`
// does, and stops on an interrupt. The catalogue: "knots" (survival) and
// "meds" (medicine), small real books of the starter set, and "atlas"
// (reference), a few megabytes that take a while.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "fetch/client.h"
#include "fieldguide/fieldguide.h"
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"
#include "library/library.h"
#include "ollama/client.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"

namespace brm::server::testing {
namespace {

// The mirror's pace: one piece every tick.
constexpr size_t kPiece = 24 * 1024;
constexpr auto kTick = std::chrono::milliseconds(60);

Result<std::string> Book(std::string_view title, uint8_t seed,
                         std::string_view word) {
  std::vector<std::pair<std::string, std::string>> pages;
  const std::string noise = Noise(60'000, seed);
  for (int i = 0; i < 40; ++i) {
    pages.push_back({std::string(title) + " " + std::to_string(i),
                     HexEncode(noise.substr(i * 1500, 1500))});
  }
  pages.push_back({std::string(word), "All about the " + std::string(word)});
  return BookBytes(title, seed, pages);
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

  std::map<std::string, std::string> files;
  BRM_ASSIGN_OR_RETURN(files["knots.zim"], Book("Knots", 11, "bowline"));
  BRM_ASSIGN_OR_RETURN(files["meds.zim"], Book("Medicines", 12, "ibuprofen"));
  files["atlas.zim"] = Noise(6'000'000, 13);
  std::vector<catalog::Pack> packs = {
      PackFor("knots", "survival", files["knots.zim"]),
      PackFor("meds", "medicine", files["meds.zim"]),
      PackFor("atlas", "reference", files["atlas.zim"])};
  packs[0].name = "Knots and lashings";
  packs[1].name = "Medicines";
  packs[2].name = "World atlas";

  // The mirror, under its catalogue name, trusted through a test CA.
  const std::string certs_dir = JoinPath({data, "mirror-certs"});
  BRM_RETURN_IF_ERROR(MakeDirs(certs_dir, 0700));
  BRM_ASSIGN_OR_RETURN(
      httpclient::testing::TestCerts certs,
      httpclient::testing::MakeCerts(certs_dir, {kMirror}, {"127.0.0.1"}));
  httpclient::testing::TestServer mirror(certs);
  ServeFiles(mirror.server(),
             {.files = &files, .piece = kPiece, .pause = kTick, .before = {}});
  mirror.Start();
  httpclient::ClientOptions options = fetch::TransportOptions();
  options.ca_pem = certs.ca_pem;
  options.host_mappings.push_back({"", 443, "127.0.0.1", mirror.port()});
  auto transport = std::make_shared<const httpclient::Client>(options);

  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  struct CloseLibrary {
    library::Library* lib;
    ~CloseLibrary() { lib->Close(); }
  } close_library{lib.get()};
  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(cfg.ollama));
  BRM_ASSIGN_OR_RETURN(
      std::unique_ptr<Server> srv,
      New(cfg, lib,
          TestCatalog(packs, std::vector<std::string>{"knots", "meds"}), oc));
  App app;
  if (!network.empty()) {
    app.host = "app.local";
    app.network = [network] {
      return NetworkState{.metered = network == "metered",
                          .offline = network == "offline"};
    };
  }
  srv->SetApp(std::move(app));
  srv->SetDownloadRoutine(DownloadOver(transport));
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
      (!network.empty() && network != "metered" && network != "offline")) {
    std::fprintf(stderr,
                 "usage: %s --data DIR --listen HOST:PORT "
                 "[--network metered|offline]\n",
                 argv[0]);
    return 2;
  }
  if (auto r = brm::server::testing::Serve(data, listen, network); !r.ok()) {
    std::fprintf(stderr, "library serve: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
