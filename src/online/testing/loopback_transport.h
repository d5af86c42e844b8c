// A Transport that leads a HostClient to a test server on 127.0.0.1 while
// every check of the real road still runs: the bound host's name resolves
// to made-up addresses (by default one public address of a documentation
// range, 203.0.113.10), the connect step's address checks judge those, and
// only the address they allow is then connected to the local port. The
// server's certificate must name the bound host and come from ca_pem's CA.
// No traffic ever leaves the machine.
#ifndef BRM_ONLINE_TESTING_LOOPBACK_TRANSPORT_H_
#define BRM_ONLINE_TESTING_LOOPBACK_TRANSPORT_H_

#include <string>
#include <vector>

#include "base/ip.h"
#include "online/host_client.h"

namespace brm::online::testing {

// The made-up public address every host resolves to by default.
inline const IPAddr kFakePublicIP = IPAddr::V4(203, 0, 113, 10);

Transport LoopbackTransport(int port, std::string ca_pem,
                            std::vector<IPAddr> addresses = {kFakePublicIP});

}  // namespace brm::online::testing

#endif  // BRM_ONLINE_TESTING_LOOPBACK_TRANSPORT_H_
