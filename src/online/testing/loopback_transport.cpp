#include "online/testing/loopback_transport.h"

#include <utility>

namespace brm::online::testing {

Transport LoopbackTransport(int port, std::string ca_pem,
                            std::vector<IPAddr> addresses) {
  Transport t;
  t.resolver = [addresses](const std::string&) -> Result<std::vector<IPAddr>> {
    return addresses;
  };
  t.connect_step = [port](const httpclient::Dial&) {
    return httpclient::Endpoint{IPAddr::V4(127, 0, 0, 1), port};
  };
  t.ca_pem = std::move(ca_pem);
  return t;
}

}  // namespace brm::online::testing
