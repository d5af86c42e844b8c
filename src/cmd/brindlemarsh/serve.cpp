#include "cmd/brindlemarsh/serve.h"

#include <memory>
#include <utility>

#include "aprs/hub.h"
#include "aprs/tcp_link.h"
#include "base/files.h"
#include "base/log.h"
#include "base/path.h"
#include "base/task_group.h"
#include "cmd/brindlemarsh/books.h"
#include "fieldguide/fieldguide.h"
#include "library/library.h"
#include "msg/links.h"
#include "msg/store.h"
#include "ollama/client.h"
#include "rockblock/hub.h"
#include "rockblock/serial.h"
#include "server/server.h"

namespace brm::cli {

Result<void> Serve(const Context& ctx, const std::string& data) {
  BRM_ASSIGN_OR_RETURN(Loaded l, LoadAll(data));
  const std::string zim = l.cfg.ZimDir();
  const std::string index = l.cfg.IndexDir();
  BRM_RETURN_IF_ERROR(MakeDirs(zim, 0755));
  BRM_RETURN_IF_ERROR(MakeDirs(index, 0755));

  // Serving goes on with whatever archives exist when the guide cannot be
  // written; an interrupt meanwhile stops only its index build.
  if (auto r = fieldguide::Ensure(ctx, zim, index); !r.ok()) {
    Logf("%s", fieldguide::FailureLine(r.error()));
  }

  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(zim, index));
  // The library is closed on every way out from here, last of all. Requests
  // still holding its books keep them open until they are done.
  struct CloseLibrary {
    library::Library* lib;
    ~CloseLibrary() { lib->Close(); }
  } close_library{lib.get()};
  Logf("library: %d book(s) in %s", lib->Books().size(), zim);

  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(l.cfg.ollama));
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<server::Server> srv,
                       server::New(l.cfg, lib, l.cat, oc));

  // APRS: the hub over a KISS TCP link that dials only when the user
  // connects a TNC. The hub's loop runs until serve returns: at the end of
  // ctx, or earlier when serving fails. On the way out the locals below go
  // in reverse order: hub_loop ends the loop's context, loops joins the
  // loop, and only then may the hub go.
  std::unique_ptr<aprs::TCPLink> tcp = aprs::NewTCPLink();
  aprs::TCPLink* tcp_link = tcp.get();
  std::shared_ptr<aprs::Hub> aprs_hub = aprs::NewHub(
      JoinPath({l.cfg.data, "aprs"}), std::move(tcp), /*tx_permitted=*/true);
  tcp_link->SetEvents(aprs_hub.get());
  TaskGroup loops;
  auto [loop_ctx, hub_loop] = WithCancel(ctx);
  BRM_RETURN_IF_ERROR(
      loops.Go([hub = aprs_hub.get(), c = loop_ctx] { hub->Run(c); }));

  // RockBLOCK: no port is opened until the user connects the modem; an open
  // modem is let go on every way out from here, before the library closes.
  std::shared_ptr<rockblock::Hub> rb_hub =
      rockblock::NewHub(JoinPath({l.cfg.data, "rockblock"}),
                        rockblock::OpenSerial, rockblock::Ports);
  struct DisconnectModem {
    rockblock::Hub* hub;
    ~DisconnectModem() { hub->Disconnect(); }
  } disconnect_modem{rb_hub.get()};

  auto aprs_link = std::make_shared<msg::APRSLink>(aprs_hub);
  auto rb_link = std::make_shared<msg::RockBLOCKLink>(rb_hub);
  std::shared_ptr<msg::Store> store =
      msg::NewStore(JoinPath({l.cfg.data, "messages"}), {aprs_link, rb_link});
  // The RockBLOCK page's contacts join the address book. A contacts file
  // that cannot be written changes nothing here: the contacts are in the
  // store for this run, and the next start tries again.
  (void)store->AddMissing(rb_link->Contacts());

  // The standalone program supplies no host options but the messaging
  // hubs and the store.
  server::App app;
  app.aprs = aprs_hub;
  app.rockblock = rb_hub;
  app.messages = store;
  srv->SetApp(std::move(app));
  return srv->Run(ctx);
}

}  // namespace brm::cli
