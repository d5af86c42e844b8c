/*
 * Turns the header's UUID bytes into hexadecimal digits and builds the index file's name from
 * them, using dir as given.
 */
#include "index/path.h"

#include "base/strings.h"

namespace brm::index {

std::string UuidHex(const zim::Header& header) {
  return HexEncode(std::string_view(
      reinterpret_cast<const char*>(header.uuid.data()), header.uuid.size()));
}

std::string Path(std::string_view dir, const zim::Archive& archive) {
  std::string p(dir);
  p += '/';
  p += UuidHex(archive.header());
  p += ".db";
  return p;
}

}  // namespace brm::index
