#include "ollama/loopback.h"

#include "base/ip.h"

namespace brm::ollama {

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::optional<IPAddr> ip = ParseIP(host);
  return ip.has_value() && ip->IsLoopback();
}

}  // namespace brm::ollama
