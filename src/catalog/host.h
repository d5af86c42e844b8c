// The host name of a catalogue URL, for the mirror test. Internal.
#ifndef BRM_CATALOG_HOST_H_
#define BRM_CATALOG_HOST_H_

#include <string>
#include <string_view>

namespace brm::catalog::internal {

// The URL's host name without port and without the brackets of an IPv6
// literal; empty when the URL does not parse.
std::string HostOf(std::string_view url);

}  // namespace brm::catalog::internal

#endif  // BRM_CATALOG_HOST_H_
