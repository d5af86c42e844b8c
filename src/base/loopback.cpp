/*
 * Accepts one fixed name or a loopback address literal, without looking any name up, and builds
 * the URL check on that rule.
 */
#include "base/loopback.h"

#include "base/format.h"
#include "base/ip.h"

namespace brm {

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::optional<IPAddr> ip = ParseIP(host);
  return ip.has_value() && ip->IsLoopback();
}

Result<URL> ParseLoopbackHTTP(std::string_view address,
                              std::string_view service) {
  BRM_ASSIGN_OR_RETURN(URL u, ParseURL(address));
  if (u.scheme != "http" || !IsLoopbackHost(u.Hostname()) ||
      (!u.path.empty() && u.path != "/")) {
    return Errorf("%s: %q is not an http address on loopback", service,
                  address);
  }
  return u;
}

}  // namespace brm
