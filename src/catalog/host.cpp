/*
 * Extracts the host through the URL parser, mapping failure to empty.
 */
#include "catalog/host.h"

#include "base/url.h"

namespace brm::catalog::internal {

std::string HostOf(std::string_view url) {
  Result<URL> u = ParseURL(url);
  if (!u.ok()) return "";
  return u->Hostname();
}

}  // namespace brm::catalog::internal
