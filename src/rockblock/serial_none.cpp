// The serial layer of a platform that has none: the hub then lists no ports
// and opens none, and the user sees why.
#include "rockblock/errors.h"
#include "rockblock/serial.h"

namespace brm::rockblock {

Result<std::vector<std::string>> Ports() { return ErrUnsupported; }

Result<std::shared_ptr<Stream>> OpenSerial(const std::string&) {
  return ErrUnsupported;
}

}  // namespace brm::rockblock
