/*
 * Supplies two ready-made address filters, each a lambda without state that judges an address from
 * the Dial it is given. The number of addresses already allowed arrives in the Dial too, so one
 * filter object can serve several requests at once.
 */
#include "base/format.h"
#include "base/url.h"
#include "httpclient/client.h"

namespace brm::httpclient {

namespace {

std::string Address(const Dial& dial) {
  return JoinHostPort(dial.ip.String(), std::to_string(dial.port));
}

// Global unicast and outside the private ranges: an address on the public
// internet.
bool IsPublic(const IPAddr& ip) {
  return ip.IsGlobalUnicast() && !ip.IsPrivate();
}

}  // namespace

AddressFilter LoopbackOnly() {
  return [](const Dial& dial) -> Result<void> {
    if (dial.ip.IsLoopback()) return Ok();
    return Errorf("http: refusing to dial %s: not a loopback address",
                  Address(dial));
  };
}

AddressFilter FirstPublicOnly() {
  return [](const Dial& dial) -> Result<void> {
    // Checked before the address itself, so a second address is refused even when it is public.
    if (dial.allowed > 0) {
      return Errorf("http: refusing to dial %s: only one address is tried",
                    Address(dial));
    }
    if (!IsPublic(dial.ip)) {
      return Errorf("refusing to dial %s: it resolves to no public address",
                    dial.host);
    }
    return Ok();
  };
}

}  // namespace brm::httpclient
