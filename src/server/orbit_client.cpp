/*
 * Joins the satellite code's HTTP client to a HostClient through one streaming function, and gives
 * the default maker that builds such a client at each call.
 */
#include "server/orbit_client.h"

#include <utility>

#include "satpass/http_orbit_client.h"
#include "satpass/store.h"

namespace brm::server {

std::unique_ptr<satpass::OrbitClient> NewOrbitClient(online::HostClient host) {
  // The lambda owns the moved-in host, so the client outlives this call's parameter.
  return std::make_unique<satpass::HttpOrbitClient>(
      [host = std::move(host)](const Context& ctx,
                               const httpclient::Request& request,
                               const httpclient::StreamHandler& handler) {
        return host.Stream(ctx, request, handler);
      });
}

satpass::OrbitClientMaker DefaultOrbitClientMaker() {
  return [] {
    return NewOrbitClient(online::HostClient(satpass::kOrbitDataHost));
  };
}

}  // namespace brm::server
