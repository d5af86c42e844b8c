#include "zim/zimwriter/writer.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

#include "base/coding.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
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

constexpr std::string_view kListingPath = "listing/titleOrdered/v1";
constexpr std::string_view kListingMime = "application/octet-stream+zimlisting";
constexpr int64_t kDefaultClusterSize = 1024 * 1024;
constexpr uint32_t kNone = 0xFFFFFFFF;
// MIME numbers from 0xFFFD up mark redirects, link targets and deletions.
constexpr size_t kMaxMimes = 0xFFFD;

bool KeyLess(char na, std::string_view a, char nb, std::string_view b) {
  auto ua = static_cast<unsigned char>(na);
  auto ub = static_cast<unsigned char>(nb);
  if (ua != ub) return ua < ub;
  return a < b;
}

// The entries in path order: the caller's items, untouched, plus the
// listing the writer adds.
struct Entry {
  const Item* item;
  bool is_redirect() const { return !item->redirect_to.empty(); }
  std::string_view title() const {
    return item->title.empty() ? item->path : item->title;
  }
};

struct Cluster {
  std::vector<std::string_view> blobs;
  uint64_t bytes = 0;  // uncompressed content bytes, offsets not counted
};

Result<std::string> ClusterBytes(const Cluster& c, uint8_t compression,
                                 size_t number) {
  const uint64_t table = 4 * (uint64_t{c.blobs.size()} + 1);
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
  if (compression == 5) {
    BRM_ASSIGN_OR_RETURN(std::string z, ZstdCompress(body));
    out += z;
  } else if (compression == 4) {
    BRM_ASSIGN_OR_RETURN(std::string x, XzCompress(body));
    out += x;
  } else {
    out += body;
  }
  return out;
}

Result<void> CheckItem(const Item& it) {
  if (it.path.find('\0') != std::string::npos ||
      it.title.find('\0') != std::string::npos ||
      it.mime.find('\0') != std::string::npos) {
    return Errorf("zimwriter: %c/%q: NUL byte in path, title or MIME type",
                  it.ns, it.path);
  }
  if (it.redirect_to.empty() && it.mime.empty()) {
    return Errorf("zimwriter: %c/%s has no MIME type", it.ns, it.path);
  }
  return Ok();
}

}  // namespace

Result<std::string> Build(const std::vector<Item>& items,
                          const Options& options) {
  const uint8_t compression =
      options.compression == 0 ? 5 : options.compression;
  if (compression != 1 && compression != 4 && compression != 5) {
    return Errorf("zimwriter: unsupported compression %d", compression);
  }
  const int64_t cluster_size =
      options.cluster_size <= 0 ? kDefaultClusterSize : options.cluster_size;
  const char content_ns = options.old_namespaces ? 'A' : 'C';

  // Entries in path order. The listing's content is made below; a listing
  // that the caller supplied is replaced the same way.
  Item listing;
  listing.ns = 'X';
  listing.path = std::string(kListingPath);
  listing.mime = std::string(kListingMime);
  std::vector<Entry> entries;
  entries.reserve(items.size() + 1);
  bool caller_listing = false;
  for (const Item& it : items) {
    BRM_RETURN_IF_ERROR(CheckItem(it));
    if (it.ns == 'X' && it.path == kListingPath) caller_listing = true;
    entries.push_back(Entry{&it});
  }
  if (!options.old_namespaces && !options.no_front_listing && !caller_listing) {
    entries.push_back(Entry{&listing});
  }
  if (entries.size() > 0xFFFFFFFF) return Error("zimwriter: too many entries");
  std::stable_sort(
      entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return KeyLess(a.item->ns, a.item->path, b.item->ns, b.item->path);
      });
  for (size_t i = 1; i < entries.size(); ++i) {
    const Item& a = *entries[i - 1].item;
    const Item& b = *entries[i].item;
    if (a.ns == b.ns && a.path == b.path) {
      return Errorf("zimwriter: duplicate entry %c/%s", b.ns, b.path);
    }
  }
  // Entries are sorted and unique, so a binary search finds numbers.
  auto number_of = [&](char ns,
                       std::string_view path) -> std::optional<uint32_t> {
    auto it = std::lower_bound(
        entries.begin(), entries.end(), std::pair{ns, path},
        [](const Entry& e, const std::pair<char, std::string_view>& k) {
          return KeyLess(e.item->ns, e.item->path, k.first, k.second);
        });
    if (it == entries.end() || it->item->ns != ns || it->item->path != path) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(it - entries.begin());
  };

  std::vector<uint32_t> by_title(entries.size());
  std::iota(by_title.begin(), by_title.end(), 0);
  std::stable_sort(by_title.begin(), by_title.end(),
                   [&](uint32_t a, uint32_t b) {
                     return KeyLess(entries[a].item->ns, entries[a].title(),
                                    entries[b].item->ns, entries[b].title());
                   });

  std::string listing_bytes;
  std::optional<uint32_t> listing_at = number_of('X', kListingPath);
  if (listing_at) {
    for (uint32_t i : by_title) {
      const Entry& e = entries[i];
      if (e.item->ns == content_ns && !e.is_redirect() &&
          e.item->mime == "text/html") {
        AppendU32(&listing_bytes, i);
      }
    }
  }
  auto content_of = [&](uint32_t i) -> std::string_view {
    if (listing_at && i == *listing_at) return listing_bytes;
    return entries[i].item->content;
  };
  auto mime_of = [&](uint32_t i) -> std::string_view {
    return entries[i].item->mime;
  };

  // MIME numbers in order of first use, in path order.
  std::vector<std::string_view> mimes;
  std::map<std::string_view, uint16_t> mime_number;
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_redirect()) continue;
    std::string_view m = mime_of(i);
    if (mime_number.count(m) > 0) continue;
    if (mimes.size() >= kMaxMimes)
      return Error("zimwriter: too many MIME types");
    mime_number[m] = static_cast<uint16_t>(mimes.size());
    mimes.push_back(m);
  }

  // Pack the contents into clusters, in path order.
  std::vector<Cluster> clusters;
  std::vector<std::pair<uint32_t, uint32_t>> loc(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_redirect()) continue;
    std::string_view c = content_of(i);
    if (clusters.empty() || (clusters.back().bytes > 0 &&
                             clusters.back().bytes + c.size() >
                                 static_cast<uint64_t>(cluster_size))) {
      clusters.emplace_back();
    }
    Cluster& cl = clusters.back();
    loc[i] = {static_cast<uint32_t>(clusters.size() - 1),
              static_cast<uint32_t>(cl.blobs.size())};
    cl.blobs.push_back(c);
    cl.bytes += c.size();
  }

  std::vector<std::string> dirents(entries.size());
  for (uint32_t i = 0; i < entries.size(); ++i) {
    const Item& it = *entries[i].item;
    std::string& d = dirents[i];
    if (entries[i].is_redirect()) {
      char target_ns = it.redirect_ns == 0 ? it.ns : it.redirect_ns;
      std::optional<uint32_t> target = number_of(target_ns, it.redirect_to);
      if (!target) {
        return Errorf("zimwriter: redirect target missing: %s", it.redirect_to);
      }
      AppendU16(&d, 0xFFFF);
      d.push_back(0);
      d.push_back(it.ns);
      AppendU32(&d, 0);
      AppendU32(&d, *target);
    } else {
      AppendU16(&d, mime_number.at(mime_of(i)));
      d.push_back(0);
      d.push_back(it.ns);
      AppendU32(&d, 0);
      AppendU32(&d, loc[i].first);
      AppendU32(&d, loc[i].second);
    }
    d.append(it.path).push_back('\0');
    d.append(it.title).push_back('\0');
  }

  std::vector<std::string> cluster_bytes;
  cluster_bytes.reserve(clusters.size());
  for (size_t c = 0; c < clusters.size(); ++c) {
    BRM_ASSIGN_OR_RETURN(std::string b,
                         ClusterBytes(clusters[c], compression, c));
    cluster_bytes.push_back(std::move(b));
  }

  std::string mime_list;
  for (std::string_view m : mimes) mime_list.append(m).push_back('\0');
  mime_list.push_back('\0');

  const uint64_t n = entries.size();
  const uint64_t path_ptr_pos = 80 + mime_list.size();
  const uint64_t title_ptr_pos =
      options.no_title_index ? ~uint64_t{0} : path_ptr_pos + 8 * n;
  uint64_t pos = path_ptr_pos + 8 * n + (options.no_title_index ? 0 : 4 * n);
  std::vector<uint64_t> dirent_pos;
  dirent_pos.reserve(n);
  for (const std::string& d : dirents) {
    dirent_pos.push_back(pos);
    pos += d.size();
  }
  const uint64_t cluster_ptr_pos = pos;
  pos += 8 * uint64_t{cluster_bytes.size()};
  std::vector<uint64_t> cluster_pos;
  for (const std::string& c : cluster_bytes) {
    cluster_pos.push_back(pos);
    pos += c.size();
  }
  const uint64_t checksum_pos = pos;

  uint32_t main_page = kNone;
  if (!options.main_page.empty()) {
    main_page = number_of(content_ns, options.main_page).value_or(kNone);
  }
  static constexpr std::array<uint8_t, 16> kZero{};
  const std::string uuid =
      options.uuid == kZero
          ? std::string("0123456789abcdef")
          : std::string(reinterpret_cast<const char*>(options.uuid.data()), 16);

  std::string out;
  out.reserve(static_cast<size_t>(checksum_pos + 16));
  AppendU32(&out, 0x044D495A);
  AppendU16(&out, 6);
  AppendU16(&out, options.old_namespaces ? 0 : options.no_title_index ? 3 : 1);
  out += uuid;
  AppendU32(&out, static_cast<uint32_t>(n));
  AppendU32(&out, static_cast<uint32_t>(cluster_bytes.size()));
  AppendU64(&out, path_ptr_pos);
  AppendU64(&out, title_ptr_pos);
  AppendU64(&out, cluster_ptr_pos);
  AppendU64(&out, 80);
  AppendU32(&out, main_page);
  AppendU32(&out, kNone);
  AppendU64(&out, checksum_pos);
  out += mime_list;
  for (uint64_t p : dirent_pos) AppendU64(&out, p);
  if (!options.no_title_index) {
    for (uint32_t i : by_title) AppendU32(&out, i);
  }
  for (const std::string& d : dirents) out += d;
  for (uint64_t p : cluster_pos) AppendU64(&out, p);
  for (const std::string& c : cluster_bytes) out += c;
  // An archive without its 16 checksum bytes would be short of what its
  // header promises, so a digest that cannot be made fails the write.
  Result<std::string> sum = Md5Sum(out);
  if (!sum.ok()) return Error("zimwriter: cannot compute the MD5 checksum");
  out += *sum;
  return out;
}

Result<void> Write(const std::string& path, const std::vector<Item>& items,
                   Options options) {
  BRM_ASSIGN_OR_RETURN(std::string bytes, Build(items, options));
  BRM_ASSIGN_OR_RETURN(PartFile part, PartFile::Create(path, 0644));
  BRM_RETURN_IF_ERROR(part.Write(bytes));
  return part.Commit();
}

}  // namespace brm::zimwriter
