// A host that embeds the web application with a mesh radio hub, for the
// browser tests of the mesh pages: the standalone program supplies no hub,
// so these pages exist only inside a host such as this one.
//
//   brm_mesh_host <data folder> <listen address>
//
// The radio is the scripted MeshCore radio of the mesh tests (itself "Base
// Camp", contacts Alice and Bob, channels Public and Team), offered by a
// scan as "radio-1" named "Base Camp radio". Every direct text sent to
// Alice is confirmed and answered by her with "Copy: " and the text, so a
// conversation goes both ways. It serves until SIGINT or SIGTERM and prints
// the same ready line as `brindlemarsh serve`.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/time.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "library/library.h"
#include "mesh/hub.h"
#include "mesh/testing/fake_radio.h"
#include "ollama/client.h"
#include "server/app.h"
#include "server/server.h"

namespace brm {
namespace {

using mesh::testing::FakeRadio;

// Answers each new direct text to Alice, until ctx ends.
void AnswerAlice(const Context& ctx, FakeRadio& radio) {
  const std::string alice_prefix = mesh::testing::kAliceKey.substr(0, 12);
  size_t answered = 0;
  while (SleepFor(ctx, std::chrono::milliseconds(100)).ok()) {
    const std::vector<mesh::testing::SentText> sent = radio.Sent();
    for (; answered < sent.size(); ++answered) {
      const mesh::testing::SentText& t = sent[answered];
      if (t.channel || t.key_prefix != alice_prefix) continue;
      radio.QueueMessage(mesh::testing::DirectMessageFrame(
          mesh::testing::kAliceKey, static_cast<uint32_t>(Time::Now().Unix()),
          "Copy: " + t.text, 0, /*snr=*/int8_t{26}));
      radio.Push(mesh::testing::MessagesWaitingPush());
    }
  }
}

Result<void> Host(const std::string& data, const std::string& listen) {
  config::Config cfg;
  cfg.data = data;
  cfg.listen = listen;
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(cfg.ZimDir(), cfg.IndexDir()));
  BRM_ASSIGN_OR_RETURN(catalog::Catalog cat, catalog::Load());
  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(cfg.ollama));
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<server::Server> srv,
                       server::New(cfg, lib, cat, oc));

  mesh::testing::FakeRadioHub rig(data + "/mesh");
  mesh::testing::StockRadio(*rig.radio);
  rig.radio->AutoConfirm(true);
  rig.radio->Offer(mesh::Device{.id = "radio-1",
                                .name = "Base Camp radio",
                                .rssi = -61,
                                .seen = Time::Now()});

  const Context ctx = SignalContext();
  TaskGroup tasks;
  BRM_RETURN_IF_ERROR(
      tasks.Go([&ctx, radio = rig.radio] { AnswerAlice(ctx, *radio); }));
  server::App app;
  app.mesh = rig.hub;
  srv->SetApp(std::move(app));
  Result<void> served = srv->Run(ctx);
  tasks.Wait();
  lib->Close();
  return served;
}

}  // namespace
}  // namespace brm

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: brm_mesh_host <data folder> <listen>\n");
    return 2;
  }
  brm::Result<void> r = brm::Host(argv[1], argv[2]);
  if (!r.ok()) {
    std::fprintf(stderr, "brm_mesh_host: %s\n", r.error().text().c_str());
    return 1;
  }
  return 0;
}
