#include <sys/statvfs.h>

#include "server/system.h"

namespace brm::server {

int64_t DiskFree(const std::string& path) {
  if (path.find('\0') != std::string::npos) return -1;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  // f_bavail counts the blocks an unprivileged user may take, which leaves
  // out the blocks reserved for root.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace brm::server
