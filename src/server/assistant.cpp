// The fresh assistant a handler works with.
#include "server/server.h"
#include "usermodels/usermodels.h"

namespace brm::server {

assist::Assistant Server::MakeAssistant(const library::Library& lib) const {
  auto records = usermodels::Load(cfg_.data);
  return assist::Assistant{
      .lib = &lib,
      .cat = &cat_,
      .ollama = &oc_,
      .user = records.ok() ? std::move(records).value()
                           : std::vector<usermodels::Record>{},
  };
}

}  // namespace brm::server
