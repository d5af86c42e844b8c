/*
 * Decides whether a URL may be contacted. Check() and the redirect form share check(), which tests
 * scheme, port and host in turn and returns the first refusal. Has() answers the host question by
 * scanning the exact names, then the suffixes.
 */
#include "fetch/allowlist.h"

#include "base/format.h"

namespace brm::fetch {

bool Allowlist::Has(std::string_view host) const {
  for (const std::string& h : hosts) {
    if (host == h) return true;
  }
  for (const std::string& s : suffixes) {
    if (host.size() > s.size() && host.ends_with(s)) return true;
  }
  return false;
}

Result<void> Allowlist::Check(const URL& url) const {
  return check(url, false);
}

Result<void> Allowlist::check(const URL& url, bool redirect) const {
  std::string_view prefix = redirect ? "redirect to " : "";
  if (url.scheme != "https") {
    return Errorf("fetch: refusing %sa non-https URL", prefix);
  }
  // Compared as text, so "0443" is refused although its number is 443.
  std::string port = url.Port();
  if (!port.empty() && port != "443") {
    return Errorf("fetch: refusing %sport %s", prefix, port);
  }
  std::string host = url.Hostname();
  if (!Has(host)) {
    return Errorf("fetch: refusing %s%s, which is not %s", prefix, host, what);
  }
  return Ok();
}

Allowlist Mirrors(const std::vector<std::string>& hosts) {
  return Allowlist{hosts, {}, "a catalogue mirror"};
}

}  // namespace brm::fetch
