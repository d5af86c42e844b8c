// What the machine offers: free disk space and physical memory, for the
// download offers and the model hub's fit checks. Each platform supplies
// its own two calls (statvfs and sysinfo here; GetDiskFreeSpaceExW and
// GlobalMemoryStatusEx on Windows, in diskfree_windows.cpp and
// memory_windows.cpp).
//
// Thread-safe: each call asks the system afresh.
#ifndef BRM_SERVER_SYSTEM_H_
#define BRM_SERVER_SYSTEM_H_

#include <cstdint>
#include <string>

namespace brm::server {

// The bytes free to this user on the volume that holds path, -1 when
// unknown (a missing path, or a path holding a NUL character).
int64_t DiskFree(const std::string& path);

// The machine's total physical memory in bytes, 0 when unknown.
int64_t PhysicalMemory();

}  // namespace brm::server

#endif  // BRM_SERVER_SYSTEM_H_
