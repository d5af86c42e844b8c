// A builder of small ZIM archives for the reader's tests.
//
// Unlike the real writer it can produce what no correct writer makes: any
// major and minor version, plain, XZ, Zstandard or unknown compression
// codes, extended (64-bit offset) clusters, raw cluster bytes, redirects to
// any entry number, link targets and deleted entries, parameter bytes, and
// no title list. Entries are sorted by (namespace, path) when the archive is
// built; redirects named by path are resolved then. Not thread-safe.
#ifndef BRM_ZIM_TESTING_BUILDER_H_
#define BRM_ZIM_TESTING_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brm::zim::testing {

// Where the sections landed in the last built archive.
struct Layout {
  uint64_t mime_list_pos = 0;
  uint64_t path_ptr_pos = 0;
  uint64_t title_ptr_pos = 0;
  uint64_t cluster_ptr_pos = 0;
  uint64_t checksum_pos = 0;
  std::vector<uint64_t> dirents;   // by entry number
  std::vector<uint64_t> clusters;  // by cluster number
};

class Builder {
 public:
  Builder& Version(uint16_t major, uint16_t minor);
  // The information byte of clusters made from now on (compression code,
  // plus 0x10 for 64-bit offsets). Starts at 5 (Zstandard).
  Builder& ClusterInfo(uint8_t info);
  // Contents added after this go into a new cluster.
  Builder& NewCluster();
  // Adds a content entry whose bytes go into the current cluster.
  Builder& Add(char ns, std::string path, std::string title, std::string mime,
               std::string content, std::string params = "");
  // A content entry that points at any cluster and blob number.
  Builder& AddAt(char ns, std::string path, std::string mime, uint32_t cluster,
                 uint32_t blob);
  // A redirect to (target_ns, target_path), resolved when building.
  Builder& Redirect(char ns, std::string path, std::string title,
                    char target_ns, std::string target_path);
  // A redirect to a raw entry number.
  Builder& RedirectTo(char ns, std::string path, uint32_t target);
  // A link target (0xFFFE) or deleted entry (0xFFFD).
  Builder& Special(char ns, std::string path, uint16_t code);
  // A cluster whose bytes (information byte included) are stored verbatim.
  // Returns its number.
  uint32_t RawCluster(std::string bytes);
  // Registers a MIME type even when no entry uses it.
  Builder& Mime(std::string mime);
  Builder& MainPage(char ns, std::string path);
  Builder& MainPageIndex(uint32_t index);
  Builder& NoTitleList();
  // Adds X/listing/titleOrdered/v1 listing the content namespace's HTML
  // entries in title order.
  Builder& FrontListing(char content_ns);
  // Zero bytes between the MIME list and the path pointer list.
  Builder& MimePadding(size_t n);

  // The archive's bytes, MD5 included.
  std::string Build();
  const Layout& layout() const { return layout_; }

 private:
  struct Item {
    Item(char n, std::string p, std::string t, std::string m)
        : ns(n), path(std::move(p)), title(std::move(t)), mime(std::move(m)) {}
    char ns;
    std::string path;
    std::string title;
    std::string mime;
    uint16_t special = 0;  // 0xFFFD, 0xFFFE, or 0 for content/redirect
    bool redirect = false;
    std::optional<uint32_t> redirect_index;
    char target_ns = 0;
    std::string target_path;
    uint32_t cluster = 0;
    uint32_t blob = 0;
    std::string params;
    bool listing = false;
  };
  struct ClusterSpec {
    uint8_t info = 5;
    std::vector<std::string> blobs;
    std::optional<std::string> raw;
  };
  uint16_t MimeIndex(const std::string& mime);

  uint16_t major_ = 6;
  uint16_t minor_ = 1;
  uint8_t info_ = 5;
  std::optional<size_t> current_;
  std::vector<Item> items_;
  std::vector<ClusterSpec> clusters_;
  std::vector<std::string> mimes_;
  std::optional<std::pair<char, std::string>> main_page_;
  std::optional<uint32_t> main_index_;
  bool title_list_ = true;
  std::optional<char> listing_ns_;
  size_t mime_padding_ = 0;
  Layout layout_;
};

// Little-endian stores into a built archive, for tests that corrupt one.
void PutU16(std::string& b, size_t at, uint16_t v);
void PutU32(std::string& b, size_t at, uint32_t v);
void PutU64(std::string& b, size_t at, uint64_t v);
// Recomputes the MD5 at the archive's checksum position.
void Reseal(std::string& archive);
// The bytes of a cluster: info byte and body, compressed as info says.
std::string MakeCluster(uint8_t info, const std::vector<std::string>& blobs);
// The uncompressed body (offset table and blobs) of a cluster.
std::string ClusterBody(bool extended, const std::vector<std::string>& blobs);
std::string Md5(std::string_view data);
// Writes bytes to a new file under the test's temporary folder.
std::string WriteTemp(std::string_view name, std::string_view bytes);

}  // namespace brm::zim::testing

#endif  // BRM_ZIM_TESTING_BUILDER_H_
