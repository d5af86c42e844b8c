// The hosts a download, and every redirect it meets, may reach.
//
// An Allowlist names hosts that match exactly and host suffixes (".example")
// that match any longer host ending with them; names are compared byte for
// byte, without case folding, so a host that differs from an allowed one in
// letter case is refused. Only https on port 443 passes. The catalogue's
// mirrors make one allowlist (Mirrors()); the model hub client keeps its own.
//
// An Allowlist is a plain value, copied into every call that uses it; all
// methods are const and thread-safe.
#ifndef BRM_FETCH_ALLOWLIST_H_
#define BRM_FETCH_ALLOWLIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace brm::fetch {

struct Allowlist {
  // Host names that match exactly.
  std::vector<std::string> hosts;
  // Host suffixes, each with its leading dot.
  std::vector<std::string> suffixes;
  // How refusals name the allowed hosts ("a catalogue mirror").
  std::string what;

  // True iff host equals one of hosts, or ends with one of suffixes and is
  // longer than that suffix.
  bool Has(std::string_view host) const;

  // The test of a first request's URL: https, port absent or 443, and a host
  // that Has() accepts; otherwise the refusal ("fetch: refusing ...").
  Result<void> Check(const URL& url) const;

  // The test itself; redirect puts "redirect to " into the refusal texts.
  Result<void> check(const URL& url, bool redirect) const;
};

// The catalogue's allowlist: the mirror hosts, no suffixes, named
// "a catalogue mirror".
Allowlist Mirrors(const std::vector<std::string>& hosts);

}  // namespace brm::fetch

#endif  // BRM_FETCH_ALLOWLIST_H_
