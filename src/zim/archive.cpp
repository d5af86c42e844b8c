/*
 * Reads a ZIM archive through a random-access reader. Opening checks the header and loads the MIME
 * list; entries and clusters are read when asked for. A content request goes from an Entry, found
 * by path or number, through Resolve to an entry that is no redirect, then to GetCluster and the
 * blob inside that cluster. Decoded clusters are shared through cache_, while the header and MIME
 * list stay as they were at opening. Opening does not compare the checksum; that takes a separate
 * call to Verify.
 */
#include "zim/archive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/coding.h"
#include "base/digest.h"
#include "base/format.h"
#include "zim/dirent.h"

namespace brm::zim {

const Error ErrEntryNotFound = Error::Sentinel("zim: entry not found");

namespace {

constexpr size_t kCacheClusters = 16;
constexpr int kMaxRedirects = 50;
constexpr uint64_t kMimeWindowMax = 1024 * 1024;
constexpr size_t kMimeWindowDefault = 64 * 1024;
constexpr size_t kVerifyChunk = 1024 * 1024;

const Error ErrRedirectLoop = Error::Sentinel("zim: redirect loop");

// Orders entries by (namespace byte, path bytes), the path pointer order.
int CompareKey(char ns_a, std::string_view a, char ns_b, std::string_view b) {
  // Plain char may be signed, which would sort bytes from 0x80 up before ASCII and break the
  // search in Find.
  auto ua = static_cast<unsigned char>(ns_a);
  auto ub = static_cast<unsigned char>(ns_b);
  if (ua != ub) return ua < ub ? -1 : 1;
  return a.compare(b);  // char_traits<char> compares as unsigned char
}

// The magic number is tested before the version, so a file of another kind is reported as such and
// not as an unsupported version.
Result<Header> ParseHeader(const ReaderAt& r, uint64_t size) {
  char b[kHeaderSize];
  auto read = ReadFullAt(r, 0, b);
  if (!read.ok()) return Errorf("zim: reading header: %w", read.error());
  BRM_ASSIGN_OR_RETURN(Header h, DecodeHeader(std::string_view(b, sizeof b)));
  if (h.magic != kMagic) return Error("zim: not a ZIM file");
  if (h.major_version != 5 && h.major_version != 6) {
    return Errorf("zim: unsupported major version %d", h.major_version);
  }

  struct Field {
    const char* name;
    uint64_t value;
  };
  const Field fields[] = {{"pathPtrPos", h.path_ptr_pos},
                          {"titlePtrPos", h.title_ptr_pos},
                          {"clusterPtrPos", h.cluster_ptr_pos},
                          {"mimeListPos", h.mime_list_pos},
                          {"checksumPos", h.checksum_pos}};
  // f must stay a reference: the titlePtrPos test compares its address with that of the table's
  // second row, which a copy would never match.
  for (const Field& f : fields) {
    // All bits set in titlePtrPos means "no title list", not a position.
    if (&f == &fields[1] && f.value == kNoTitleList) continue;
    if (f.value > size) {
      return Errorf(
          "zim: header field %s = %#x points past end of file (size %d)",
          f.name, f.value, size);
    }
  }
  return h;
}

}  // namespace

// Each Get call takes its bytes from the front of in, so the order of these statements is the
// layout on disk and must not change. Nothing is judged here beyond the input being long enough;
// ParseHeader checks the values.
Result<Header> DecodeHeader(std::string_view bytes) {
  Header h;
  std::string_view in = bytes;
  BRM_ASSIGN_OR_RETURN(h.magic, GetU32(&in));
  BRM_ASSIGN_OR_RETURN(h.major_version, GetU16(&in));
  BRM_ASSIGN_OR_RETURN(h.minor_version, GetU16(&in));
  BRM_ASSIGN_OR_RETURN(std::string_view uuid, GetBytes(&in, h.uuid.size()));
  std::memcpy(h.uuid.data(), uuid.data(), uuid.size());
  BRM_ASSIGN_OR_RETURN(h.entry_count, GetU32(&in));
  BRM_ASSIGN_OR_RETURN(h.cluster_count, GetU32(&in));
  BRM_ASSIGN_OR_RETURN(h.path_ptr_pos, GetU64(&in));
  BRM_ASSIGN_OR_RETURN(h.title_ptr_pos, GetU64(&in));
  BRM_ASSIGN_OR_RETURN(h.cluster_ptr_pos, GetU64(&in));
  BRM_ASSIGN_OR_RETURN(h.mime_list_pos, GetU64(&in));
  BRM_ASSIGN_OR_RETURN(h.main_page, GetU32(&in));
  BRM_ASSIGN_OR_RETURN(h.layout_page, GetU32(&in));
  BRM_ASSIGN_OR_RETURN(h.checksum_pos, GetU64(&in));
  return h;
}

Result<std::unique_ptr<Archive>> Open(const std::string& path) {
  BRM_ASSIGN_OR_RETURN(std::unique_ptr<FileReaderAt> f,
                       FileReaderAt::Open(path));
  BRM_ASSIGN_OR_RETURN(int64_t size, f->Size());
  auto archive = NewArchive(std::move(f), size);
  if (!archive.ok()) return Errorf("%s: %w", path, archive.error());
  return archive;
}

// ParseHeader borrows the reader, so it has to run before r is moved into the archive. ReadMimes
// must succeed before the archive is handed out, because EntryAt needs the list to decode entries.
// A negative size counts as 0.
Result<std::unique_ptr<Archive>> NewArchive(std::unique_ptr<ReaderAt> r,
                                            int64_t size) {
  uint64_t usize = size < 0 ? 0 : static_cast<uint64_t>(size);
  BRM_ASSIGN_OR_RETURN(Header h, ParseHeader(*r, usize));
  std::unique_ptr<Archive> a(new Archive(std::move(r), size, h));
  BRM_RETURN_IF_ERROR(a->ReadMimes());
  return a;
}

Archive::Archive(std::unique_ptr<ReaderAt> r, int64_t size,
                 const Header& header)
    : r_(std::move(r)),
      size_(size < 0 ? 0 : static_cast<uint64_t>(size)),
      header_(header),
      cache_(kCacheClusters) {}

Archive::~Archive() = default;

Result<void> Archive::Close() { return r_->Close(); }

// Versions 5.x and 6.0 use the old namespaces, with content under 'A'; 6.1 and later minor
// versions of 6 use the new ones, with content under 'C'.
bool Archive::NewNamespaces() const {
  return header_.major_version == 6 && header_.minor_version >= 1;
}

char Archive::ContentNamespace() const { return NewNamespaces() ? 'C' : 'A'; }

Result<void> Archive::ReadMimes() {
  const uint64_t from = header_.mime_list_pos;
  const uint64_t to = header_.path_ptr_pos;
  // The list normally ends where the path pointers begin, so positions 80 and 200 give a window of
  // 120 bytes. If that distance is not positive or exceeds 1 MiB, 64 KiB is used instead.
  size_t window = kMimeWindowDefault;
  if (from < to && to - from <= kMimeWindowMax) {
    window = static_cast<size_t>(to - from);
  }
  BRM_ASSIGN_OR_RETURN(std::string buf, ReadAtMost(*r_, size_, from, window));
  std::string_view rest(buf);
  // The list is a run of NUL-terminated strings closed by an empty one: "text/html", NUL,
  // "image/png", NUL, NUL gives two types. Bytes that run out before the empty string are an
  // error.
  while (true) {
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      return Error("zim: unterminated MIME list");
    }
    if (nul == 0) return Ok();
    mimes_.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
}

// number is the place in path order. Pointers take 8 bytes each, so entry 3 has its pointer at
// path_ptr_pos + 24. The product is widened to 64 bits because in 32 bits it would wrap from entry
// 536870912 on.
Result<Entry> Archive::EntryAt(uint32_t number) const {
  if (number >= header_.entry_count) return ErrEntryNotFound;
  BRM_ASSIGN_OR_RETURN(uint64_t pos, ReadU64At(*r_, header_.path_ptr_pos +
                                                        8 * uint64_t{number}));
  BRM_ASSIGN_OR_RETURN(Entry e, ReadDirent(*r_, size_, pos, mimes_));
  e.index = number;
  return e;
}

// A binary search that depends on the entries being sorted as CompareKey orders them. Each probe
// reads an entry from the file, and a failed read ends the search with that error.
Result<Entry> Archive::Find(char ns, std::string_view path) const {
  // Lower bound over [lo, hi): the first entry not below (ns, path).
  uint64_t lo = 0;
  uint64_t hi = header_.entry_count;
  // Keeps the entry at hi so that it need not be read again; it stays empty when every entry
  // probed is below the key. With paths a, c, e and key c, probe 1 sets hi to 1 and keeps c, probe
  // 0 sets lo to 1, and the kept index equals lo.
  std::optional<Entry> at_lo;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    BRM_ASSIGN_OR_RETURN(Entry e, EntryAt(static_cast<uint32_t>(mid)));
    if (CompareKey(e.ns, e.path, ns, path) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
      at_lo = std::move(e);
    }
  }
  // The last entry that moved hi down sits at the lower bound.
  if (at_lo && at_lo->index == lo && at_lo->ns == ns && at_lo->path == path) {
    return std::move(*at_lo);
  }
  return ErrEntryNotFound;
}

Result<Entry> Archive::Resolve(const Entry& e) const {
  Entry cur = e;
  for (int hops = 0; cur.redirect; ++hops) {
    // Fifty redirects are followed; if the entry reached is still a redirect, the chain is given
    // up, which also ends a cycle.
    if (hops == kMaxRedirects) return ErrRedirectLoop;
    BRM_ASSIGN_OR_RETURN(cur, EntryAt(cur.redirect_index));
  }
  return cur;
}

Result<std::shared_ptr<const Cluster>> Archive::GetCluster(
    uint32_t number) const {
  // A hit skips the checks below, which is sound because only clusters that passed them and
  // decoded are put in the cache. A failed cluster is tried again on the next call.
  if (auto hit = cache_.Get(number)) return hit;
  if (number >= header_.cluster_count) {
    return Errorf("zim: cluster %d out of range", number);
  }
  const uint64_t ptr = header_.cluster_ptr_pos + 8 * uint64_t{number};
  BRM_ASSIGN_OR_RETURN(uint64_t start, ReadU64At(*r_, ptr));
  // A cluster's end is not stored: it is the start of the next one, or the checksum for the last.
  // With starts 1000 and 5000 and the checksum at 9000, cluster 0 is 1000 to 5000 and cluster 1 is
  // 5000 to 9000.
  uint64_t end = header_.checksum_pos;
  if (uint64_t{number} + 1 < header_.cluster_count) {
    BRM_ASSIGN_OR_RETURN(end, ReadU64At(*r_, ptr + 8));
  }
  // start >= end is tested first so that the unsigned end - start cannot wrap. It also refuses
  // empty spans and pointers out of order.
  if (start >= end || end > size_ || end - start > kMaxClusterBytes) {
    return Errorf("zim: cluster %d has bad bounds", number);
  }
  // A span and its decoded body may each be 256 MiB; running out of memory
  // for one cluster is that request's failure, not the process's.
  std::optional<Result<std::shared_ptr<const Cluster>>> decoded;
  try {
    Buffer span = Buffer::Make(static_cast<size_t>(end - start));
    BRM_RETURN_IF_ERROR(
        ReadFullAt(*r_, start, std::span<char>(span.data.get(), span.size)));
    decoded.emplace(Cluster::Decode(std::move(span)));
  } catch (const std::bad_alloc&) {
    // Stored as an ordinary error so that it gets the cluster number below like a decoding
    // failure.
    decoded.emplace(Error("out of memory"));
  }
  if (!decoded->ok()) {
    return Errorf("zim: cluster %d: %w", number, decoded->error());
  }
  return cache_.Put(number, std::move(*decoded).value());
}

Result<Bytes> Archive::Content(const Entry& e) const {
  BRM_ASSIGN_OR_RETURN(Entry r, Resolve(e));
  if (r.mime.empty()) return ErrEntryNotFound;
  BRM_ASSIGN_OR_RETURN(std::shared_ptr<const Cluster> c, GetCluster(r.cluster));
  BRM_ASSIGN_OR_RETURN(std::string_view blob, c->Blob(r.blob));
  // The blob is a view into the cluster's memory, so the result takes the shared pointer along and
  // stays valid after the cache lets the cluster go.
  return Bytes(std::move(c), blob);
}

// The header's page number comes first, and errors on that way are passed on. Without one, the
// entry "mainPage" in namespace 'W' is tried, and any failure to find it is reported as not found.
Result<Entry> Archive::MainPage() const {
  if (header_.main_page != kNoPage) {
    BRM_ASSIGN_OR_RETURN(Entry e, EntryAt(header_.main_page));
    return Resolve(e);
  }
  auto e = Find('W', "mainPage");
  if (!e.ok()) return ErrEntryNotFound;
  return Resolve(*e);
}

// Every failure gives "", so a caller cannot tell a missing entry from an empty or unreadable one.
std::string Archive::Metadata(std::string_view name) const {
  auto e = Find('M', name);
  if (!e.ok()) return "";
  auto content = Content(*e);
  if (!content.ok()) return "";
  return content->str();
}

// The digest covers all bytes before checksum_pos, where the stored one lies. The whole range is
// read in 1 MiB pieces, so memory use does not grow with the archive; 2.5 MiB takes two full
// pieces and one half.
Result<void> Archive::Verify() const {
  char stored[Md5::kSize];
  auto read = ReadFullAt(*r_, header_.checksum_pos, stored);
  if (!read.ok()) return Errorf("zim: reading checksum: %w", read.error());

  Md5 md5;
  auto chunk = std::make_unique_for_overwrite<char[]>(kVerifyChunk);
  for (uint64_t pos = 0; pos < header_.checksum_pos;) {
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(kVerifyChunk, header_.checksum_pos - pos));
    BRM_RETURN_IF_ERROR(ReadFullAt(*r_, pos, std::span<char>(chunk.get(), n)));
    md5.Update(std::string_view(chunk.get(), n));
    pos += n;
  }
  Result<std::string> sum = md5.Sum();
  if (!sum.ok()) return Error("zim: cannot start an MD5 digest");
  // Both sides are raw digest bytes, not hexadecimal text.
  if (*sum != std::string_view(stored, sizeof stored)) {
    return Error("zim: checksum mismatch");
  }
  return Ok();
}

}  // namespace brm::zim
