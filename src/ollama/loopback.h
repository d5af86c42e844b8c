// The loopback-host test of the local model server, shared by the
// model-server client (its address and every dial) and the web server's
// host checks. The rule itself is the base's (base/loopback.h), which the
// settings check applies directly.
//
// Pure functions; thread-safe.
#ifndef BRM_OLLAMA_LOOPBACK_H_
#define BRM_OLLAMA_LOOPBACK_H_

#include <string_view>

namespace brm::ollama {

// True for exactly "localhost" (same case, no trailing dot) and for an IPv4
// or IPv6 address literal in a loopback range (127.0.0.0/8, ::1, and
// ::ffff:127.x.y.z). False for everything else: other names, bracketed
// literals, literals with a zone, the empty text.
bool IsLoopbackHost(std::string_view host);

}  // namespace brm::ollama

#endif  // BRM_OLLAMA_LOOPBACK_H_
