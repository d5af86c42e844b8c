// The client of the orbit-data updates: the satellite store's OrbitClient
// over a HostClient bound to the orbit-data host, so an update reaches that
// one service only, over HTTPS to a public address, with the host-bound
// client's time limits.
//
// The client is a cheap handle; any number of threads may use it at once.
#ifndef BRM_SERVER_ORBIT_CLIENT_H_
#define BRM_SERVER_ORBIT_CLIENT_H_

#include <memory>

#include "online/host_client.h"
#include "satpass/orbit_client.h"
#include "satpass/update_runner.h"

namespace brm::server {

// The OrbitClient whose every GET goes through host.
std::unique_ptr<satpass::OrbitClient> NewOrbitClient(online::HostClient host);

// The maker the server starts with: a client bound to the orbit-data
// service's host, made afresh for each update.
satpass::OrbitClientMaker DefaultOrbitClientMaker();

}  // namespace brm::server

#endif  // BRM_SERVER_ORBIT_CLIENT_H_
