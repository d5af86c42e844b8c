// The loopback rules: which host names and addresses stay on this machine.
//
// The local model server is reached only on loopback, and the web server
// without LAN mode listens only there; both ask these functions, so the
// settings check, the model-server client and the web server's host checks
// agree on one rule. Pure functions, safe from any thread.
#ifndef BRM_BASE_LOOPBACK_H_
#define BRM_BASE_LOOPBACK_H_

#include <string_view>

#include "base/error.h"
#include "base/url.h"

namespace brm {

// True for exactly "localhost" (same case, no trailing dot) and for an IPv4
// or IPv6 address literal in a loopback range (127.0.0.0/8, ::1, and
// ::ffff:127.x.y.z). False for everything else: other names, bracketed
// literals, literals with a zone, the empty text.
bool IsLoopbackHost(std::string_view host);

// The address of a plain-HTTP service on this machine: an http URL (the
// scheme in any case) whose host name passes IsLoopbackHost and whose path
// is empty or "/"; query, fragment and user information are not examined.
// A text that does not parse fails with the URL parser's own error; any
// other address with "<service>: \"<address>\" is not an http address on
// loopback".
Result<URL> ParseLoopbackHTTP(std::string_view address,
                              std::string_view service);

}  // namespace brm

#endif  // BRM_BASE_LOOPBACK_H_
