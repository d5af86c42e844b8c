// Path: the name of an archive's index file.
//
// One index file per archive, named by the archive's UUID so that a book
// replaced by another archive never meets the old index: the index folder,
// "/" (whatever the platform's separator), the 16 UUID bytes as 32
// lower-case hexadecimal digits, and ".db". The library, the field guide,
// the web application and the command line all name index files here.
//
// Pure and thread-safe.
#ifndef BRM_INDEX_PATH_H_
#define BRM_INDEX_PATH_H_

#include <string>
#include <string_view>

#include "zim/archive.h"
#include "zim/entry.h"

namespace brm::index {

// The UUID of the header as 32 lower-case hexadecimal digits.
std::string UuidHex(const zim::Header& header);

std::string Path(std::string_view dir, const zim::Archive& archive);

}  // namespace brm::index

#endif  // BRM_INDEX_PATH_H_
