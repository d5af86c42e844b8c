/*
 * Collects entries and clusters through chained calls and turns them into archive bytes in Build.
 * Until then entries are kept in call order and contents are grouped into clusters, with current_
 * naming the one still open. Build sorts the entries, which fixes their numbers, then encodes
 * entries and clusters, computes every position and writes the sections in that same order. The
 * free functions make single clusters or patch finished bytes; a patch before the checksum needs
 * Reseal afterwards if the MD5 is to match.
 */
#include "zim/testing/builder.h"

#include <lzma.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <stdexcept>

#include "base/coding.h"
#include "base/digest.h"
#include "zim/entry.h"

namespace brm::zim::testing {

namespace {

// The buffer is sized for the worst case up front, then cut to pos, the count of bytes the encoder
// wrote.
std::string Xz(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(in.data()),
                              in.size(), reinterpret_cast<uint8_t*>(out.data()),
                              &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("xz encode failed");
  }
  out.resize(pos);
  return out;
}

std::string Zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd encode failed");
  out.resize(n);
  return out;
}

// Orders by namespace as an unsigned byte, then by bytes of the string. Build uses it for both
// paths and titles, and Scan in the reader depends on the same order.
bool KeyLess(char na, const std::string& a, char nb, const std::string& b) {
  auto ua = static_cast<unsigned char>(na), ub = static_cast<unsigned char>(nb);
  if (ua != ub) return ua < ub;
  return a < b;
}

}  // namespace

// The caller must keep at plus the value's width within b; none of these stores checks it or grows
// the string.
void PutU16(std::string& b, size_t at, uint16_t v) {
  StoreU16(b.data() + at, v);
}
void PutU32(std::string& b, size_t at, uint32_t v) {
  StoreU32(b.data() + at, v);
}
void PutU64(std::string& b, size_t at, uint64_t v) {
  StoreU64(b.data() + at, v);
}

std::string Md5(std::string_view data) {
  Result<std::string> sum = Md5Sum(data);
  if (!sum.ok()) throw std::runtime_error(sum.error().text());
  return *sum;
}

void Reseal(std::string& archive) {
  // Offset 72 is the last header field, the checksum position: 8 bytes of magic and version, 16 of
  // identifier, 8 of counts, 32 of positions and 8 of page numbers come before it. The position is
  // read from the archive itself, so a patched value changes what is hashed.
  const uint64_t pos = LoadU64(archive.data() + 72);
  std::string sum = Md5(std::string_view(archive).substr(0, pos));
  archive.replace(pos, 16, sum);
}

std::string ClusterBody(bool extended, const std::vector<std::string>& blobs) {
  const uint64_t w = extended ? 8 : 4;
  std::string body;
  uint64_t off = w * (blobs.size() + 1);
  // One offset more than there are blobs, so the last marks the end of the last blob. Offsets
  // count from the start of the body: plain blobs "ab" and "cde" give 12, 14 and 17.
  for (size_t i = 0; i <= blobs.size(); ++i) {
    if (extended) {
      AppendU64(&body, off);
    } else {
      AppendU32(&body, static_cast<uint32_t>(off));
    }
    if (i < blobs.size()) off += blobs[i].size();
  }
  for (const std::string& b : blobs) body += b;
  return body;
}

// The low four bits choose the compression, and a code other than the two handled leaves the body
// plain under that code. The information byte itself is never compressed.
std::string MakeCluster(uint8_t info, const std::vector<std::string>& blobs) {
  std::string body = ClusterBody((info & kExtendedCluster) != 0, blobs);
  switch (static_cast<Compression>(info & 0x0F)) {
    case Compression::kXz:
      body = Xz(body);
      break;
    case Compression::kZstd:
      body = Zstd(body);
      break;
    default:
      break;
  }
  return std::string(1, static_cast<char>(info)) + body;
}

std::string WriteTemp(std::string_view name, std::string_view bytes) {
  const char* dir = std::getenv("TEST_TMPDIR");
  std::string base = dir != nullptr ? dir : "/tmp";
  std::string path =
      base + "/brm-zim-" + std::to_string(::getpid()) + "-" + std::string(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failure while flushing the last bytes is also caught. The same name
  // used twice in one process overwrites the earlier file.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

Builder& Builder::Version(uint16_t major, uint16_t minor) {
  major_ = major;
  minor_ = minor;
  return *this;
}

Builder& Builder::ClusterInfo(uint8_t info) {
  info_ = info;
  // Closes the open cluster, since its information byte is already fixed; the new value applies
  // from the next Add.
  current_.reset();
  return *this;
}

Builder& Builder::NewCluster() {
  current_.reset();
  return *this;
}

// Returns the index of a type, appending it when new. Existing indexes never move, so entries can
// be encoded with them later.
uint16_t Builder::MimeIndex(const std::string& mime) {
  auto it = std::find(mimes_.begin(), mimes_.end(), mime);
  if (it != mimes_.end()) return static_cast<uint16_t>(it - mimes_.begin());
  mimes_.push_back(mime);
  return static_cast<uint16_t>(mimes_.size() - 1);
}

Builder& Builder::Mime(std::string mime) {
  MimeIndex(mime);
  return *this;
}

Builder& Builder::Add(char ns, std::string path, std::string title,
                      std::string mime, std::string content,
                      std::string params) {
  // A cluster is created only when content arrives, so repeated NewCluster calls leave no empty
  // clusters.
  if (!current_) {
    clusters_.push_back(ClusterSpec{info_, {}, std::nullopt});
    current_ = clusters_.size() - 1;
  }
  ClusterSpec& c = clusters_[*current_];
  Item it{ns, std::move(path), std::move(title), std::move(mime)};
  it.cluster = static_cast<uint32_t>(*current_);
  // Taken before the content is pushed, so it is the index the new blob will get.
  it.blob = static_cast<uint32_t>(c.blobs.size());
  it.params = std::move(params);
  MimeIndex(it.mime);
  c.blobs.push_back(std::move(content));
  items_.push_back(std::move(it));
  return *this;
}

Builder& Builder::AddAt(char ns, std::string path, std::string mime,
                        uint32_t cluster, uint32_t blob) {
  Item it{ns, std::move(path), "", std::move(mime)};
  it.cluster = cluster;
  it.blob = blob;
  MimeIndex(it.mime);
  items_.push_back(std::move(it));
  return *this;
}

Builder& Builder::Redirect(char ns, std::string path, std::string title,
                           char target_ns, std::string target_path) {
  Item it{ns, std::move(path), std::move(title), ""};
  it.redirect = true;
  it.target_ns = target_ns;
  it.target_path = std::move(target_path);
  items_.push_back(std::move(it));
  return *this;
}

Builder& Builder::RedirectTo(char ns, std::string path, uint32_t target) {
  Item it{ns, std::move(path), "", ""};
  it.redirect = true;
  it.redirect_index = target;
  items_.push_back(std::move(it));
  return *this;
}

Builder& Builder::Special(char ns, std::string path, uint16_t code) {
  Item it{ns, std::move(path), "", ""};
  it.special = code;
  items_.push_back(std::move(it));
  return *this;
}

uint32_t Builder::RawCluster(std::string bytes) {
  clusters_.push_back(ClusterSpec{0, {}, std::move(bytes)});
  // Without this, a later Add could still fill the cluster opened before the raw one. Now it
  // starts a new cluster after it.
  current_.reset();
  return static_cast<uint32_t>(clusters_.size() - 1);
}

Builder& Builder::MainPage(char ns, std::string path) {
  main_page_ = {ns, std::move(path)};
  return *this;
}

Builder& Builder::MainPageIndex(uint32_t index) {
  main_index_ = index;
  return *this;
}

Builder& Builder::NoTitleList() {
  title_list_ = false;
  return *this;
}

Builder& Builder::FrontListing(char content_ns) {
  listing_ns_ = content_ns;
  return *this;
}

Builder& Builder::MimePadding(size_t n) {
  mime_padding_ = n;
  return *this;
}

// Works on copies of the entries and clusters, so calling it again does not add a second listing.
// Throws when a redirect or main page names a path that was not added.
std::string Builder::Build() {
  std::vector<Item> items = items_;
  std::vector<ClusterSpec> clusters = clusters_;
  if (listing_ns_) {
    // The blob starts empty because the listing holds entry numbers, and those are known only
    // after sorting, with the listing's own entry included.
    clusters.push_back(ClusterSpec{1, {""}, std::nullopt});
    Item it{'X', "listing/titleOrdered/v1", "",
            "application/octet-stream+zimlisting"};
    it.cluster = static_cast<uint32_t>(clusters.size() - 1);
    it.listing = true;
    MimeIndex(it.mime);
    items.push_back(std::move(it));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) {
                     return KeyLess(a.ns, a.path, b.ns, b.path);
                   });
  std::map<std::pair<char, std::string>, uint32_t> number;
  for (size_t i = 0; i < items.size(); ++i) {
    // With duplicate keys the last one in sorted order wins, so a redirect by path leads to the
    // entry added last.
    number[{items[i].ns, items[i].path}] = static_cast<uint32_t>(i);
  }
  auto title_of = [&](uint32_t i) -> const std::string& {
    return items[i].title.empty() ? items[i].path : items[i].title;
  };
  std::vector<uint32_t> by_title(items.size());
  std::iota(by_title.begin(), by_title.end(), 0);
  std::stable_sort(
      by_title.begin(), by_title.end(), [&](uint32_t a, uint32_t b) {
        // An entry without a title sorts by its path, though its stored title stays empty.
        return KeyLess(items[a].ns, title_of(a), items[b].ns, title_of(b));
      });
  if (listing_ns_) {
    std::string listing;
    for (uint32_t i : by_title) {
      const Item& it = items[i];
      // A prefix test, so "text/html; charset=utf-8" counts as HTML too.
      if (it.ns == *listing_ns_ && !it.redirect && it.special == 0 &&
          it.mime.rfind("text/html", 0) == 0) {
        AppendU32(&listing, i);
      }
    }
    clusters.back().blobs[0] = listing;
  }

  std::string mime_list;
  for (const std::string& m : mimes_) mime_list += m + '\0';
  // An empty string ends the list; padding comes after it and moves the path pointers.
  mime_list += '\0';
  mime_list.append(mime_padding_, '\0');

  std::vector<std::string> dirents;
  for (const Item& it : items) {
    std::string d;
    if (it.special != 0) {
      AppendU16(&d, it.special);
    } else if (it.redirect) {
      AppendU16(&d, kMimeRedirect);
    } else {
      // Only looks up here: each content type was registered when its entry was added, so the list
      // encoded above is complete.
      AppendU16(&d, MimeIndex(it.mime));
    }
    // The length has a single byte, so params must not exceed 255 bytes.
    d.push_back(static_cast<char>(it.params.size()));
    d.push_back(it.ns);
    AppendU32(&d, 0);
    if (it.redirect) {
      uint32_t target = it.redirect_index
                            ? *it.redirect_index
                            : number.at({it.target_ns, it.target_path});
      // The fixed part is 12 bytes for a redirect, 16 for content and 8 for a special entry, which
      // has no target or blob.
      AppendU32(&d, target);
    } else if (it.special == 0) {
      AppendU32(&d, it.cluster);
      AppendU32(&d, it.blob);
    }
    d += it.path + '\0' + it.title + '\0' + it.params;
    dirents.push_back(std::move(d));
  }
  std::vector<std::string> cluster_bytes;
  for (const ClusterSpec& c : clusters) {
    cluster_bytes.push_back(c.raw ? *c.raw : MakeCluster(c.info, c.blobs));
  }

  // Positions are computed before anything is written, so this order and these sizes must match
  // the output below. With two entries and only "text/html" registered, the MIME list takes 11
  // bytes, the path pointers start at 91, the title list at 107 and the entries at 115.
  Layout l;
  l.mime_list_pos = 80;
  l.path_ptr_pos = 80 + mime_list.size();
  uint64_t pos = l.path_ptr_pos + 8 * items.size();
  l.title_ptr_pos = title_list_ ? pos : ~uint64_t{0};
  if (title_list_) pos += 4 * items.size();
  for (const std::string& d : dirents) {
    l.dirents.push_back(pos);
    pos += d.size();
  }
  l.cluster_ptr_pos = pos;
  pos += 8 * cluster_bytes.size();
  for (const std::string& c : cluster_bytes) {
    l.clusters.push_back(pos);
    pos += c.size();
  }
  l.checksum_pos = pos;

  uint32_t main = kNoPage;
  if (main_index_) main = *main_index_;
  // A main page given by path overrides one given by number.
  if (main_page_) main = number.at(*main_page_);

  std::string out;
  AppendU32(&out, kMagic);
  AppendU16(&out, major_);
  AppendU16(&out, minor_);
  out += "0123456789abcdef";
  AppendU32(&out, static_cast<uint32_t>(items.size()));
  AppendU32(&out, static_cast<uint32_t>(cluster_bytes.size()));
  AppendU64(&out, l.path_ptr_pos);
  AppendU64(&out, l.title_ptr_pos);
  AppendU64(&out, l.cluster_ptr_pos);
  AppendU64(&out, l.mime_list_pos);
  AppendU32(&out, main);
  AppendU32(&out, kNoPage);  // no layout page
  AppendU64(&out, l.checksum_pos);
  out += mime_list;
  for (uint64_t p : l.dirents) AppendU64(&out, p);
  if (title_list_) {
    for (uint32_t i : by_title) AppendU32(&out, i);
  }
  for (const std::string& d : dirents) out += d;
  for (uint64_t p : l.clusters) AppendU64(&out, p);
  for (const std::string& c : cluster_bytes) out += c;
  // The digest covers all bytes so far, so it must come last; it lands at checksum_pos.
  out += Md5(out);
  layout_ = std::move(l);
  return out;
}

}  // namespace brm::zim::testing
