// Writing a whole ZIM archive in one call.
//
// Write takes the list of entries (Item), orders and numbers them, packs the
// contents into clusters of about Options::cluster_size bytes, compresses
// them, and writes version 6 archives that the zim reader reads: header, MIME
// list, path and title pointer lists, directory entries, cluster pointers,
// clusters and the MD5 checksum. Unless told otherwise it adds the
// front-article listing X/listing/titleOrdered/v1 and uses the new namespace
// scheme (content in 'C', version 6.1).
//
// The archive is built whole in memory and written with one write to
// "<path>.part", which becomes path only once it is complete and synced.
// Items that would make an unreadable or ambiguous archive are refused before
// anything is written: a content item without MIME type, a compression code
// the reader cannot decode, two items with one namespace and path, a path,
// title or MIME type holding a NUL byte, and a redirect to a missing entry.
//
// Write keeps no state between calls; any thread may call it.
#ifndef BRM_ZIM_ZIMWRITER_WRITER_H_
#define BRM_ZIM_ZIMWRITER_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace brm::zimwriter {

// One entry to write.
struct Item {
  char ns = 'C';        // 'C' content, 'M' metadata, 'W' well-known, 'X' index
  std::string path;     // without the namespace
  std::string title;    // may be empty: readers then show the path
  std::string mime;     // required for content; ignored for a redirect
  std::string content;  // ignored for a redirect
  std::string redirect_to;  // non-empty makes the item a redirect
  char redirect_ns = 0;     // the target's namespace; 0: the item's own
};

struct Options {
  // Content in 'A', minor version 0, no front-article listing.
  bool old_namespaces = false;
  // Cluster compression, a zim::Compression code: 5 Zstandard, 4 xz,
  // 1 none; 0 means 5.
  uint8_t compression = 0;
  // Path in the content namespace of the main page; empty for none.
  std::string main_page;
  bool no_front_listing = false;
  // Leaves out the title pointer list (minor version 3).
  bool no_title_index = false;
  // All zero means the ASCII bytes "0123456789abcdef".
  std::array<uint8_t, 16> uuid{};
  // Soft limit of uncompressed bytes per cluster; 0 or less means 1 MiB.
  int64_t cluster_size = 0;
};

// A content item of namespace ns.
Item Content(char ns, std::string path, std::string title, std::string mime,
             std::string content);
// The metadata item M/<name> holding value as plain text.
Item Metadata(std::string name, std::string value);

// The archive's bytes, checksum included.
Result<std::string> Build(const std::vector<Item>& items,
                          const Options& options);

// Builds the archive and writes it to path (mode 0644) through
// "<path>.part" and a rename. A failed write leaves no ".part" file and the
// old file at path untouched; a failed rename leaves the ".part" file.
Result<void> Write(const std::string& path, const std::vector<Item>& items,
                   Options options);

}  // namespace brm::zimwriter

#endif  // BRM_ZIM_ZIMWRITER_WRITER_H_
