/*
 * Puts a chain of checks in front of another handler: host, then origin, then login. The first
 * check that fails answers the request itself, and the wrapped handler does not run. Security
 * headers are set before any of them, so they are in place whichever way the request ends. In lan
 * mode a valid session is required instead of a known host name.
 */
#include "server/guard.h"

#include <re2/re2.h>

#include <utility>

#include "base/loopback.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::server {

namespace {

// Lower-case labels of letters, digits and inner hyphens, joined by dots.
const RE2& DNSName() {
  // Built once on first use and never deleted, so it stays valid during program exit.
  static const RE2* re = new RE2(
      R"(^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$)");
  return *re;
}

void SetSecurityHeaders(httpmsg::Headers& h, bool lan, std::string_view path) {
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Referrer-Policy", "no-referrer");
  h.Set("Cross-Origin-Opener-Policy", "same-origin");
  h.Set("Cross-Origin-Resource-Policy", "same-origin");
  // These pages get no X-Frame-Options, since DENY would stop even pages of the same origin from
  // framing them.
  if (path.starts_with("/content/")) {
    h.Set("Content-Security-Policy", kArchiveCSP);
  } else {
    h.Set("Content-Security-Policy", kAppCSP);
    h.Set("X-Frame-Options", "DENY");
  }
  if (lan) h.Set("Strict-Transport-Security", "max-age=31536000");
}

}  // namespace

bool LoopbackHost(std::string_view host) {
  std::string name;
  if (auto split = SplitHostPort(host); split.ok()) {
    name = split->first;
  } else {
    name = std::string(host);
  }
  // Strips the brackets of an IPv6 address: "[::1]" gives b = 1 and e = 3, so "::1" is kept. An
  // empty or all-bracket name becomes "".
  size_t b = name.find_first_not_of("[]");
  size_t e = name.find_last_not_of("[]");
  name = b == std::string::npos ? "" : name.substr(b, e - b + 1);
  name = AsciiLower(name);
  if (IsLoopbackHost(name)) return true;
  // The pattern accepts lower case only, hence the lowering above. It also refuses a bare
  // ".localhost", which passes the suffix test.
  return name.ends_with(".localhost") && RE2::FullMatch(name, DNSName());
}

bool AppHost(std::string_view host, std::string_view app_host) {
  // Without the empty test, an unset app_host would match an empty host.
  return !app_host.empty() && host == app_host;
}

bool SameOrigin(const httpserver::Request& r) {
  std::string site = r.Header("Sec-Fetch-Site");
  if (auto origin = r.headers().Get("Origin")) {
    // Under this server's own "Referrer-Policy: no-referrer" a browser
    // sends "Origin: null" with every form it posts, the login and logout
    // forms of these pages included; the browser's own "Sec-Fetch-Site",
    // which no page can set, then tells whether the form was one of ours.
    if (*origin == "null") return site == "same-origin";
    auto u = ParseURL(*origin);
    return u.ok() && u->host == r.host();
  }
  // With no Origin, a request lacking Sec-Fetch-Site too is accepted, while "cross-site" and
  // "same-site" are refused.
  return site.empty() || site == "same-origin" || site == "none";
}

// The returned handler keeps the sessions pointer, which must outlive it in lan mode and is not
// used otherwise.
httpserver::Handler Guard(GuardOptions options, const Sessions* sessions,
                          httpserver::Handler next) {
  return [options = std::move(options), sessions, next = std::move(next)](
             httpserver::ResponseWriter& w, httpserver::Request& r) {
    SetSecurityHeaders(w.headers(), options.lan, r.path());
    if (!options.lan && !LoopbackHost(r.host()) &&
        !AppHost(r.host(), options.app_host)) {
      return httpserver::WriteError(w, 421, "forbidden host");
    }
    // GET and HEAD skip the origin check, so handlers must not change state on them.
    if (r.method() != "GET" && r.method() != "HEAD" && !SameOrigin(r)) {
      return httpserver::WriteError(w, 403, "cross-origin request refused");
    }
    if (options.lan && !sessions->Valid(r)) {
      const std::string& path = r.path();
      // The login page must stay open, or its redirect would lead back to itself.
      bool open = path == "/login" || path.starts_with("/static/");
      if (!open) {
        if (path.starts_with("/api/")) {
          return httpserver::WriteError(w, 401, "login required");
        }
        // 303 makes the browser fetch the login page with GET, even after a POST.
        return httpserver::Redirect(w, "/login", 303);
      }
    }
    next(w, r);
  };
}

}  // namespace brm::server
