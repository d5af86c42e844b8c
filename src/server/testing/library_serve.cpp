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
#include "httpclient/testing/certs.h"
#include "httpclient/testing/server.h"
#include "server/server.h"
#include "server/testing/packs_fixture.h"
#include "server/testing/serve_main.h"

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

Result<void> Serve(const Context& ctx, config::Config& cfg,
                   const std::string& network) {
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
  const std::string certs_dir = JoinPath({cfg.data, "mirror-certs"});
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

  return RunServer(
      ctx, cfg, network,
      TestCatalog(packs, std::vector<std::string>{"knots", "meds"}),
      DownloadOver(transport));
}

}  // namespace
}  // namespace brm::server::testing

int main(int argc, char** argv) {
  return brm::server::testing::ServeMain(argc, argv, "library serve",
                                         {"metered", "offline"},
                                         brm::server::testing::Serve);
}
