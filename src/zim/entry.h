// The records of a ZIM archive as read: its header, one directory entry, one
// title suggestion, and the article test shared with the full-text index.
//
// All are plain values, made afresh at each lookup and never changed
// afterwards, so they can be copied and shared between threads freely.
#ifndef BRM_ZIM_ENTRY_H_
#define BRM_ZIM_ENTRY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::zim {

// "zim: entry not found": a number past the entry count, a failed Find, no
// main page, or content asked of an entry that has none. One shared value,
// recognised with Is().
extern const Error ErrEntryNotFound;

// The value of MainPage and LayoutPage that means "none".
inline constexpr uint32_t kNoPage = 0xFFFFFFFF;
// The value of TitlePtrPos that means "no title pointer list".
inline constexpr uint64_t kNoTitleList = ~uint64_t{0};

// The size of the header at the start of every archive.
inline constexpr size_t kHeaderSize = 80;
// The magic number that opens a ZIM archive ("ZIM\x04" as stored).
inline constexpr uint32_t kMagic = 0x044D495A;

// The MIME numbers of a directory entry that mark what is no content; a
// real MIME number is below all three.
inline constexpr uint16_t kMimeRedirect = 0xFFFF;
inline constexpr uint16_t kMimeLinkTarget = 0xFFFE;
inline constexpr uint16_t kMimeDeleted = 0xFFFD;

// How a cluster's body is stored: the low four bits of its first byte.
// Codes 2 (zlib) and 3 (bzip2) are defined by the format but not read here.
enum class Compression : uint8_t {
  kDefault = 0,  // stored as it is, as the earliest writers marked it
  kNone = 1,
  kXz = 4,
  kZstd = 5,
};
// The bit of a cluster's first byte that marks 64-bit blob offsets.
inline constexpr uint8_t kExtendedCluster = 0x10;

// The 80-byte header, every field as stored.
struct Header {
  uint32_t magic = kMagic;
  uint16_t major_version = 0;
  uint16_t minor_version = 0;
  std::array<uint8_t, 16> uuid{};
  uint32_t entry_count = 0;
  uint32_t cluster_count = 0;
  uint64_t path_ptr_pos = 0;
  uint64_t title_ptr_pos = 0;
  uint64_t cluster_ptr_pos = 0;
  uint64_t mime_list_pos = 0;
  uint32_t main_page = kNoPage;
  uint32_t layout_page = kNoPage;
  uint64_t checksum_pos = 0;
};

// One directory entry.
struct Entry {
  uint32_t index = 0;  // the entry's number in path order
  char ns = 0;         // namespace letter
  std::string path;
  std::string title;  // the path when the stored title is empty
  // Empty for redirects, link targets and deleted entries.
  std::string mime;
  bool redirect = false;
  uint32_t redirect_index = 0;
  uint32_t cluster = 0;
  uint32_t blob = 0;
};

// One title suggestion: the title that matched (perhaps a redirect's) and
// the entry it resolves to.
struct Match {
  std::string title;
  Entry entry;
};

// True iff the MIME type is an HTML page's.
inline bool IsArticleMime(std::string_view mime) {
  return mime.substr(0, 9) == "text/html";
}

// True iff e is an article: it lies in the content namespace content_ns, is
// no redirect, and its MIME type begins with "text/html".
inline bool IsArticle(const Entry& e, char content_ns) {
  return e.ns == content_ns && !e.redirect && IsArticleMime(e.mime);
}

}  // namespace brm::zim

#endif  // BRM_ZIM_ENTRY_H_
