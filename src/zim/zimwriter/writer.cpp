/*
 * Turns a list of items into the bytes of a ZIM archive and writes them to a file. Build sorts the
 * entries first, because an entry's number is its place in path order and redirects, the title
 * list and the listing all refer to those numbers. Contents are then packed and compressed,
 * directory entries are made from the resulting cluster and blob numbers, and positions are
 * computed once all sizes are known. Entries, MIME types and blobs are views into the caller's
 * items and Build's locals, so these must stay alive and unchanged until the bytes are assembled.
 */
#include "zim/zimwriter/writer.h"

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

#include "base/coding.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "zim/entry.h"
#include "zim/zimwriter/compress.h"

namespace brm::zimwriter {

Item Content(char ns, std::string path, std::string title, std::string mime,
             std::string content) {
  Item it;
  it.ns = ns;
  it.path = std::move(path);
  it.title = std::move(title);
  it.mime = std::move(mime);
  it.content = std::move(content);
  return it;
}

Item Metadata(std::string name, std::string value) {
  return Content('M', std::move(name), "", "text/plain", std::move(value));
}

namespace {

using zim::kHeaderSize;
using zim::kMagic;
using zim::kNoPage;
using zim::kNoTitleList;

constexpr std::string_view kListingPath = "listing/titleOrdered/v1";
constexpr std::string_view kListingMime = "application/octet-stream+zimlisting";
constexpr int64_t kDefaultClusterSize = 1024 * 1024;
// MIME numbers from kMimeDeleted up mark redirects, link targets and
// deletions.
constexpr size_t kMaxMimes = zim::kMimeDeleted;

// Orders by namespace, then by the string, both as unsigned bytes, so "Z" comes before "a" and
// non-ASCII text after ASCII. Sorting and searching must share this order, or the binary search in
// NumberOf would miss entries.
bool KeyLess(char na, std::string_view a, char nb, std::string_view b) {
  auto ua = static_cast<unsigned char>(na);
  auto ub = static_cast<unsigned char>(nb);
  if (ua != ub) return ua < ub;
  return a < b;
}

// The entries in path order: the caller's items, untouched, plus the
// listing the writer adds.
struct Entry {
  // Not owned: points into the caller's vector or at the listing item in Build.
  const Item* item;
  bool is_redirect() const { return !item->redirect_to.empty(); }
  // The path stands in for an empty title when sorting only; Dirents still writes the title as
  // empty.
  std::string_view title() const {
    return item->title.empty() ? item->path : item->title;
  }
};

struct Cluster {
  std::vector<std::string_view> blobs;
  uint64_t bytes = 0;  // uncompressed content bytes, offsets not counted
};

// Returns the compression code as one plain byte, followed by the offset table and blobs,
// compressed together. The table has one offset more than there are blobs, so a blob's size is the
// difference of two neighbours. Blobs of 2 and 3 bytes give a 12-byte table holding 12, 14 and 17.
Result<std::string> ClusterBytes(const Cluster& c, zim::Compression compression,
                                 size_t number) {
  const uint64_t table = 4 * (uint64_t{c.blobs.size()} + 1);
  // Offsets are written as 32-bit numbers and the last one equals the body's size, so a larger
  // body would wrap them. One huge content can get here, since the cluster size is only a soft
  // limit.
  if (table + c.bytes > 0xFFFFFFFF) {
    return Errorf("zimwriter: cluster %d exceeds 4 GiB", number);
  }
  std::string body;
  body.reserve(static_cast<size_t>(table + c.bytes));
  uint64_t off = table;
  AppendU32(&body, static_cast<uint32_t>(off));
  for (std::string_view b : c.blobs) {
    off += b.size();
    AppendU32(&body, static_cast<uint32_t>(off));
  }
  for (std::string_view b : c.blobs) body.append(b);
  std::string out(1, static_cast<char>(compression));
  if (compression == zim::Compression::kZstd) {
    BRM_ASSIGN_OR_RETURN(std::string z, ZstdCompress(body));
    out += z;
  } else if (compression == zim::Compression::kXz) {
    BRM_ASSIGN_OR_RETURN(std::string x, XzCompress(body));
    out += x;
  } else {
    out += body;
  }
  return out;
}

Result<void> CheckItem(const Item& it) {
  // Paths, titles and MIME types are written with a closing NUL, so a NUL inside one would end it
  // early and shift whatever follows.
  if (it.path.find('\0') != std::string::npos ||
      it.title.find('\0') != std::string::npos ||
      it.mime.find('\0') != std::string::npos) {
    // The path is quoted here so that its NUL shows up in the message as \x00.
    return Errorf("zimwriter: %c/%q: NUL byte in path, title or MIME type",
                  it.ns, it.path);
  }
  // An empty MIME type would also look like the end of the MIME list, which is an empty string.
  if (it.redirect_to.empty() && it.mime.empty()) {
    return Errorf("zimwriter: %c/%s has no MIME type", it.ns, it.path);
  }
  return Ok();
}

// The entries in path order, with the front-article listing added unless
// the options leave it out; the caller's items are checked on the way.
// listing is the item the writer adds (its content is made later).
Result<std::vector<Entry>> OrderEntries(const std::vector<Item>& items,
                                        const Options& options,
                                        const Item& listing) {
  std::vector<Entry> entries;
  entries.reserve(items.size() + 1);
  bool caller_listing = false;
  for (const Item& it : items) {
    BRM_RETURN_IF_ERROR(CheckItem(it));
    // The caller's own listing keeps its entry, so no second one is added; Build swaps in fresh
    // content for it.
    if (it.ns == 'X' && it.path == kListingPath) caller_listing = true;
    entries.push_back(Entry{&it});
  }
  if (!options.old_namespaces && !options.no_front_listing && !caller_listing) {
    entries.push_back(Entry{&listing});
  }
  // Entry numbers and the header's entry count are 32-bit.
  if (entries.size() > 0xFFFFFFFF) return Error("zimwriter: too many entries");
  std::stable_sort(
      entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return KeyLess(a.item->ns, a.item->path, b.item->ns, b.item->path);
      });
  // After sorting, equal keys are neighbours, so one pass finds every duplicate: paths a, b, a
  // become a, a, b.
  for (size_t i = 1; i < entries.size(); ++i) {
    const Item& a = *entries[i - 1].item;
    const Item& b = *entries[i].item;
    if (a.ns == b.ns && a.path == b.path) {
      return Errorf("zimwriter: duplicate entry %c/%s", b.ns, b.path);
    }
  }
  return entries;
}

// The number of the entry (ns, path); entries are sorted and unique, so a
// binary search finds it.
std::optional<uint32_t> NumberOf(const std::vector<Entry>& entries, char ns,
                                 std::string_view path) {
  auto it = std::lower_bound(
      entries.begin(), entries.end(), std::pair{ns, path},
      [](const Entry& e, const std::pair<char, std::string_view>& k) {
        return KeyLess(e.item->ns, e.item->path, k.first, k.second);
      });
  // lower_bound gives the first entry not less than the key, which may be a different entry or the
  // end.
  if (it == entries.end() || it->item->ns != ns || it->item->path != path) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(it - entries.begin());
}

// Entry numbers in title order: by namespace, then title, then path.
std::vector<uint32_t> TitleOrder(const std::vector<Entry>& entries) {
  std::vector<uint32_t> by_title(entries.size());
  std::iota(by_title.begin(), by_title.end(), 0);
  // The numbers start in path order and the sort is stable, so entries with equal titles stay in
  // path order without comparing paths.
  std::stable_sort(by_title.begin(), by_title.end(),
                   [&](uint32_t a, uint32_t b) {
                     return KeyLess(entries[a].item->ns, entries[a].title(),
                                    entries[b].item->ns, entries[b].title());
                   });
  return by_title;
}

// The listing's content: the numbers of the HTML articles of the content
// namespace, in title order.
std::string ListingBytes(const std::vector<Entry>& entries,
                         const std::vector<uint32_t>& by_title,
                         char content_ns) {
  std::string out;
  for (uint32_t i : by_title) {
    const Entry& e = entries[i];
    // The type must match exactly: "text/html; charset=utf-8" is left out, as are redirects.
    if (e.item->ns == content_ns && !e.is_redirect() &&
        e.item->mime == "text/html") {
      AppendU32(&out, i);
    }
  }
  return out;
}

// The MIME types in order of first use, in path order, and their numbers.
struct Mimes {
  // The views point into the items' mime strings. A type's place in list is its number, and both
  // members are filled together.
  std::vector<std::string_view> list;
  std::map<std::string_view, uint16_t> number;
};

Result<Mimes> NumberMimes(const std::vector<Entry>& entries) {
  Mimes m;
  for (const Entry& e : entries) {
    // A redirect carries a reserved number in place of a MIME type, so its mime is ignored even
    // when set.
    if (e.is_redirect()) continue;
    std::string_view mime = e.item->mime;
    if (m.number.count(mime) > 0) continue;
    if (m.list.size() >= kMaxMimes) {
      return Error("zimwriter: too many MIME types");
    }
    m.number[mime] = static_cast<uint16_t>(m.list.size());
    m.list.push_back(mime);
  }
  return m;
}

// The contents packed into clusters in path order, and where each entry's
// blob went: (cluster, blob) by entry number.
struct Packing {
  std::vector<Cluster> clusters;
  std::vector<std::pair<uint32_t, uint32_t>> loc;
};

// Fills clusters greedily and never goes back to an earlier one. content supplies the bytes by
// entry number, which lets Build substitute the listing's. cluster_size must be positive, as Build
// ensures, because it is cast to unsigned below.
Packing PackClusters(const std::vector<Entry>& entries,
                     const std::function<std::string_view(uint32_t)>& content,
                     int64_t cluster_size) {
  Packing p;
  p.loc.resize(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    // loc keeps {0, 0} for a redirect; Dirents does not read it.
    if (entries[i].is_redirect()) continue;
    std::string_view c = content(i);
    // A new cluster starts only if the current one holds bytes and the next content would push it
    // past the limit. With a limit of 6, sizes 3, 3, 3 go to clusters 0, 0, 1. Without the bytes >
    // 0 test, a content over the limit could leave a cluster of only empty blobs before it.
    if (p.clusters.empty() || (p.clusters.back().bytes > 0 &&
                               p.clusters.back().bytes + c.size() >
                                   static_cast<uint64_t>(cluster_size))) {
      p.clusters.emplace_back();
    }
    Cluster& cl = p.clusters.back();
    p.loc[i] = {static_cast<uint32_t>(p.clusters.size() - 1),
                static_cast<uint32_t>(cl.blobs.size())};
    cl.blobs.push_back(c);
    cl.bytes += c.size();
  }
  return p;
}

// The directory entry of every entry, in path order.
Result<std::vector<std::string>> Dirents(const std::vector<Entry>& entries,
                                         const Mimes& mimes,
                                         const Packing& packing) {
  std::vector<std::string> dirents(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const Item& it = *entries[i].item;
    std::string& d = dirents[i];
    if (entries[i].is_redirect()) {
      // The target is looked up by exact key among all entries, so the order of the caller's items
      // does not matter. It may be a redirect itself; chains are not followed here.
      char target_ns = it.redirect_ns == 0 ? it.ns : it.redirect_ns;
      std::optional<uint32_t> target =
          NumberOf(entries, target_ns, it.redirect_to);
      if (!target) {
        return Errorf("zimwriter: redirect target missing: %s", it.redirect_to);
      }
      // The fixed part of a redirect takes 12 bytes and that of a content entry 16, as a redirect
      // stores one entry number where content stores a cluster and a blob number.
      AppendU16(&d, zim::kMimeRedirect);
      d.push_back(0);
      d.push_back(it.ns);
      AppendU32(&d, 0);
      AppendU32(&d, *target);
    } else {
      AppendU16(&d, mimes.number.at(it.mime));
      d.push_back(0);
      d.push_back(it.ns);
      AppendU32(&d, 0);
      AppendU32(&d, packing.loc[i].first);
      AppendU32(&d, packing.loc[i].second);
    }
    d.append(it.path).push_back('\0');
    d.append(it.title).push_back('\0');
  }
  return dirents;
}

// Where each part of the archive starts, in the order they are written:
// header, MIME list, path pointers, title pointers, directory entries,
// cluster pointers, clusters, checksum.
struct Layout {
  uint64_t path_ptr_pos = 0;
  uint64_t title_ptr_pos = 0;
  std::vector<uint64_t> dirent_pos;
  uint64_t cluster_ptr_pos = 0;
  std::vector<uint64_t> cluster_pos;
  uint64_t checksum_pos = 0;
};

// Works only from finished sizes, so the clusters must already be compressed. With an 80-byte
// header, an 11-byte MIME list and two entries, path pointers start at 91, title pointers at 107
// and directory entries at 115, or at 107 without a title index.
Layout Place(size_t mime_list_size, const std::vector<std::string>& dirents,
             const std::vector<std::string>& clusters, bool title_index) {
  Layout l;
  const uint64_t n = dirents.size();
  l.path_ptr_pos = kHeaderSize + mime_list_size;
  l.title_ptr_pos = title_index ? l.path_ptr_pos + 8 * n : kNoTitleList;
  uint64_t pos = l.path_ptr_pos + 8 * n + (title_index ? 4 * n : 0);
  l.dirent_pos.reserve(n);
  for (const std::string& d : dirents) {
    l.dirent_pos.push_back(pos);
    pos += d.size();
  }
  l.cluster_ptr_pos = pos;
  pos += 8 * uint64_t{clusters.size()};
  for (const std::string& c : clusters) {
    l.cluster_pos.push_back(pos);
    pos += c.size();
  }
  l.checksum_pos = pos;
  return l;
}

}  // namespace

Result<std::string> Build(const std::vector<Item>& items,
                          const Options& options) {
  const auto compression =
      options.compression == 0
          ? zim::Compression::kZstd
          : static_cast<zim::Compression>(options.compression);
  // The cast above accepts every code, so unknown ones such as 2, 3 or 6 are stopped here.
  if (compression != zim::Compression::kNone &&
      compression != zim::Compression::kXz &&
      compression != zim::Compression::kZstd) {
    return Errorf("zimwriter: unsupported compression %d", options.compression);
  }
  const int64_t cluster_size =
      options.cluster_size <= 0 ? kDefaultClusterSize : options.cluster_size;
  const char content_ns = options.old_namespaces ? 'A' : 'C';

  // A listing that the caller supplied is replaced by the writer's own.
  Item listing;
  listing.ns = 'X';
  listing.path = std::string(kListingPath);
  listing.mime = std::string(kListingMime);
  // entries may hold a pointer to listing, which therefore has to live as long as entries does.
  BRM_ASSIGN_OR_RETURN(std::vector<Entry> entries,
                       OrderEntries(items, options, listing));
  const std::vector<uint32_t> by_title = TitleOrder(entries);
  // Found whether the writer or the caller supplied it, so a caller's listing is filled even when
  // the options add none.
  const std::optional<uint32_t> listing_at =
      NumberOf(entries, 'X', kListingPath);
  // Made after sorting, since it stores final entry numbers; its own entry already counts among
  // them.
  const std::string listing_bytes =
      listing_at ? ListingBytes(entries, by_title, content_ns) : "";
  // The listing's bytes are served from here, leaving the caller's item unchanged. The returned
  // views end up in packing, so listing_bytes must outlive it.
  auto content_of = [&](uint32_t i) -> std::string_view {
    if (listing_at && i == *listing_at) return listing_bytes;
    return entries[i].item->content;
  };

  BRM_ASSIGN_OR_RETURN(Mimes mimes, NumberMimes(entries));
  const Packing packing = PackClusters(entries, content_of, cluster_size);
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> dirents,
                       Dirents(entries, mimes, packing));
  std::vector<std::string> cluster_bytes;
  cluster_bytes.reserve(packing.clusters.size());
  for (size_t c = 0; c < packing.clusters.size(); ++c) {
    BRM_ASSIGN_OR_RETURN(std::string b,
                         ClusterBytes(packing.clusters[c], compression, c));
    cluster_bytes.push_back(std::move(b));
  }
  std::string mime_list;
  for (std::string_view m : mimes.list) mime_list.append(m).push_back('\0');
  // An empty string closes the list, so "text/html" alone takes 10 + 1 bytes.
  mime_list.push_back('\0');
  const Layout l =
      Place(mime_list.size(), dirents, cluster_bytes, !options.no_title_index);

  uint32_t main_page = kNoPage;
  // A main page that names no entry is not an error, unlike a missing redirect target: the header
  // just says there is none.
  if (!options.main_page.empty()) {
    main_page =
        NumberOf(entries, content_ns, options.main_page).value_or(kNoPage);
  }
  static constexpr std::array<uint8_t, 16> kZero{};
  const std::string uuid =
      options.uuid == kZero
          ? std::string("0123456789abcdef")
          : std::string(reinterpret_cast<const char*>(options.uuid.data()), 16);

  // From here the parts must be appended in exactly the order and sizes Place assumed, or the
  // positions in the header and pointer lists would be wrong.
  std::string out;
  out.reserve(static_cast<size_t>(l.checksum_pos + Md5::kSize));
  AppendU32(&out, kMagic);
  AppendU16(&out, 6);
  // The minor version is 0 for old namespaces, otherwise 3 without the title list and 1 with it.
  AppendU16(&out, options.old_namespaces ? 0 : options.no_title_index ? 3 : 1);
  out += uuid;
  AppendU32(&out, static_cast<uint32_t>(entries.size()));
  AppendU32(&out, static_cast<uint32_t>(cluster_bytes.size()));
  AppendU64(&out, l.path_ptr_pos);
  AppendU64(&out, l.title_ptr_pos);
  AppendU64(&out, l.cluster_ptr_pos);
  AppendU64(&out, kHeaderSize);  // the MIME list follows the header
  AppendU32(&out, main_page);
  AppendU32(&out, kNoPage);
  AppendU64(&out, l.checksum_pos);
  out += mime_list;
  for (uint64_t p : l.dirent_pos) AppendU64(&out, p);
  if (!options.no_title_index) {
    for (uint32_t i : by_title) AppendU32(&out, i);
  }
  for (const std::string& d : dirents) out += d;
  for (uint64_t p : l.cluster_pos) AppendU64(&out, p);
  for (const std::string& c : cluster_bytes) out += c;
  // An archive without its 16 checksum bytes would be short of what its
  // header promises, so a digest that cannot be made fails the write.
  Result<std::string> sum = Md5Sum(out);
  // The digest covers everything appended so far, header included, so nothing may change in out
  // after it is taken.
  if (!sum.ok()) return Error("zimwriter: cannot compute the MD5 checksum");
  out += *sum;
  return out;
}

Result<void> Write(const std::string& path, const std::vector<Item>& items,
                   Options options) {
  // Building comes first, so refused items fail before any file is created.
  BRM_ASSIGN_OR_RETURN(std::string bytes, Build(items, options));
  BRM_ASSIGN_OR_RETURN(PartFile part, PartFile::Create(path, 0644));
  BRM_RETURN_IF_ERROR(part.Write(bytes));
  return part.Commit();
}

}  // namespace brm::zimwriter
