// The guard in front of every route, unknown paths included: security
// headers on every answer, then the Host check (against DNS rebinding), the
// Origin check for requests that change state (against cross-site
// requests), and in LAN mode the login check.
//
// The host rule: without LAN mode the server answers only names of this
// computer ("localhost", a loopback address, a *.localhost name) and the
// host name an embedding app gives; a page loaded from any other name, even
// one that resolves to 127.0.0.1, gets 421. In LAN mode any name is
// accepted and the login guards the server instead.
//
// Thread-safe: a guard is immutable; the session store it reads is
// thread-safe.
#ifndef BRM_SERVER_GUARD_H_
#define BRM_SERVER_GUARD_H_

#include <string>
#include <string_view>

#include "httpserver/request.h"
#include "httpserver/response.h"
#include "server/sessions.h"

namespace brm::server {

// The archive pages' policy: shown inside the reader's frame, with their
// own inline styles but no script and no connection of their own.
inline constexpr char kArchiveCSP[] =
    "default-src 'self'; img-src 'self' data:; style-src 'self' "
    "'unsafe-inline'; font-src 'self' data:; media-src 'self'; script-src "
    "'none'; connect-src 'none'; form-action 'none'; frame-ancestors 'self'; "
    "base-uri 'none'; object-src 'none'";

// Every other answer's policy: scripts and styles from files of this server
// only, never inline.
inline constexpr char kAppCSP[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' "
    "data:; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; object-src 'none'";

struct GuardOptions {
  bool lan = false;      // LAN mode: HSTS, any Host, login required
  std::string app_host;  // the embedding app's host name, or empty
};

// next behind the guard. sessions is read in LAN mode only and must
// outlive the handler.
httpserver::Handler Guard(GuardOptions options, const Sessions* sessions,
                          httpserver::Handler next);

// True for a Host header that names this computer: "localhost" or a
// loopback address, with or without a port and brackets, in any case, or a
// DNS name ending in ".localhost".
bool LoopbackHost(std::string_view host);

// True iff app_host is not empty and host equals it byte for byte.
bool AppHost(std::string_view host, std::string_view app_host);

// True when the request comes from a page of this server: its "Origin"
// names exactly the request's host (and port), or, without "Origin",
// "Sec-Fetch-Site" is absent, empty, "same-origin" or "none". An "Origin"
// of "null" (what a browser sends for a form posted from a page under
// "Referrer-Policy: no-referrer", and from sandboxed or local documents)
// passes only with "Sec-Fetch-Site: same-origin".
bool SameOrigin(const httpserver::Request& r);

}  // namespace brm::server

#endif  // BRM_SERVER_GUARD_H_
