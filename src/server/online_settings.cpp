// The web server's view of the online AI settings: reloaded from
// config.json at every use, so a change made by the `online` command
// reaches a running server at its next request.
#include "server/server.h"

namespace brm::server {

config::Online Server::OnlineSettings() const {
  MutexLock lock(&mu_);
  if (!app_.host.empty()) return config::Online{};
  auto loaded = config::Load(cfg_.data);
  if (loaded.ok()) {
    online_ = loaded->online;
  } else {
    online_.enabled = false;
  }
  return online_;
}

Result<std::unique_ptr<server::OnlineModel>> Server::OnlineModel() const {
  const config::Online settings = OnlineSettings();
  if (!settings.enabled) return std::unique_ptr<server::OnlineModel>();
  return new_online_(settings);
}

}  // namespace brm::server
