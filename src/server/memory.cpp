/*
 * Computes total RAM in bytes as totalram times mem_unit, 0 if sysinfo() fails.
 */
#include <sys/sysinfo.h>

#include "server/system.h"

namespace brm::server {

int64_t PhysicalMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  return static_cast<int64_t>(info.totalram) *
         static_cast<int64_t>(info.mem_unit);
}

}  // namespace brm::server
