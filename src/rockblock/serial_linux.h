// Linux pieces of the serial layer that tests reach directly.
//
// ListPortsIn is Ports over another device folder than /dev, so a test can
// lay out a folder of its own. Thread-safe (no state).
#ifndef BRM_ROCKBLOCK_SERIAL_LINUX_H_
#define BRM_ROCKBLOCK_SERIAL_LINUX_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace brm::rockblock {

// The serial devices under dev_dir as Ports lists them under /dev: the
// entries of dev_dir/serial/by-id in name order, then dev_dir/ttyUSB<n> and
// dev_dir/ttyACM<n> in natural order. Fails only when dev_dir itself cannot
// be read.
Result<std::vector<std::string>> ListPortsIn(const std::string& dev_dir);

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_SERIAL_LINUX_H_
