#include "cmd/brindlemarsh/serve.h"

#include <memory>

#include "base/files.h"
#include "base/log.h"
#include "cmd/brindlemarsh/books.h"
#include "fieldguide/fieldguide.h"
#include "library/library.h"
#include "ollama/client.h"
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
    Logf("field guide: %v", r.error());
  }

  BRM_ASSIGN_OR_RETURN(std::shared_ptr<library::Library> lib,
                       library::Open(zim, index));
  // The library is closed on every way out from here. Requests still
  // holding its books keep them open until they are done.
  struct CloseLibrary {
    library::Library* lib;
    ~CloseLibrary() { lib->Close(); }
  } close_library{lib.get()};
  Logf("library: %d book(s) in %s", lib->Books().size(), zim);

  BRM_ASSIGN_OR_RETURN(ollama::Client oc, ollama::New(l.cfg.ollama));
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<server::Server> srv,
                       server::New(l.cfg, lib, l.cat, oc));

  // The standalone program supplies no host options but the messaging
  // hubs, which join here as their modules arrive; without them their pages
  // and endpoints do not exist.
  srv->SetApp(server::App{});
  return srv->Run(ctx);
}

}  // namespace brm::cli
