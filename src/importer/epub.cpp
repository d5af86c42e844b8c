#include "importer/epub.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "importer/epub_xml.h"

namespace brm::importer {

namespace {

constexpr std::string_view kGenericMime = "application/octet-stream";

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

// One call's view of the archive: the entry index, the read-once rule and
// the expansion budget that every read shares.
class Reader {
 public:
  // zip_bytes: the size of the whole book file.
  Reader(zip_t* z, int64_t budget, uint64_t zip_bytes)
      : z_(z), budget_(budget), zip_bytes_(zip_bytes) {}

  void Index(zip_int64_t count) {
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* name =
          zip_get_name(z_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      // A later entry of a name replaces an earlier one.
      if (name != nullptr) entries_[name] = static_cast<zip_uint64_t>(i);
    }
  }

  bool Has(const std::string& name) const { return entries_.count(name) > 0; }
  bool Exhausted() const { return budget_ < 0; }

  Result<std::string> Read(const std::string& name) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return Errorf("missing %s", name);
    if (!read_.insert(name).second) return Errorf("%s listed twice", name);

    zip_file_t* f = zip_fopen_index(z_, it->second, 0);
    if (f == nullptr) {
      return Errorf("zip: %s: %s", name, zip_strerror(z_));
    }
    // One byte past the budget is enough to know it is exceeded, whatever
    // size the entry claims.
    const int64_t want = std::max<int64_t>(budget_ + 1, 0);
    std::string data;
    // Room for what the entry says it holds, so that a large chapter is not
    // copied again and again as it grows and holds no spare room at the
    // end; never more than the budget or than its compressed bytes can
    // expand to (at most 1,032 to 1 for deflate; they cannot be more than
    // the whole file), so sizes that lie cost nothing.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, it->second, 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) != 0 &&
        (st.valid & ZIP_STAT_COMP_SIZE) != 0) {
      uint64_t room = std::min<uint64_t>(st.size, static_cast<uint64_t>(want));
      const uint64_t packed = std::min<uint64_t>(st.comp_size, zip_bytes_);
      room = std::min<uint64_t>(room, packed * 1032 + (1 << 16));
      data.reserve(static_cast<size_t>(room));
    }
    int64_t have = 0;
    char buf[1 << 16];
    while (have < want) {
      const int64_t chunk = std::min<int64_t>(want - have, sizeof buf);
      zip_int64_t n = zip_fread(f, buf, static_cast<zip_uint64_t>(chunk));
      if (n < 0) {
        Error err = Errorf("zip: %s: %s", name, zip_file_strerror(f));
        zip_fclose(f);
        return err;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      have += n;
    }
    // An entry that held more than it said grew by doubling; what it does
    // not use is given back before the next entry is read.
    if (data.capacity() > data.size() + data.size() / 8 + (1 << 16)) {
      data.shrink_to_fit();
    }
    int closed = zip_fclose(f);
    budget_ -= have;
    if (budget_ < 0) return Error("EPUB is too large once uncompressed");
    if (closed != 0) {
      return Errorf("zip: %s: %s", name, zip_error_strerror(zip_get_error(z_)));
    }
    return data;
  }

 private:
  zip_t* z_;
  int64_t budget_;
  const uint64_t zip_bytes_;
  std::map<std::string, zip_uint64_t> entries_;
  std::set<std::string> read_;
};

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  return CleanPath(slash == std::string_view::npos ? ""
                                                   : path.substr(0, slash + 1));
}

std::string PagePath(const std::string& resolved, const std::string& folder) {
  if (folder == ".") return resolved;
  return std::string(TrimPrefix(resolved, folder + "/"));
}

}  // namespace

Result<Book> FromEPUB(std::string_view data, const EpubLimits& limits) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src =
      zip_source_buffer_create(data.data(), data.size(), 0, &zerr);
  if (src == nullptr) {
    Error e = Errorf("not a valid EPUB: %s", zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    return e;
  }
  ZipPtr z(zip_open_from_source(src, ZIP_RDONLY, &zerr));
  if (!z) {
    zip_source_free(src);
    Error e = Errorf("not a valid EPUB: %s", zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    return e;
  }
  zip_error_fini(&zerr);

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count > limits.max_entries) {
    return Errorf("EPUB has %d files; the limit is %d", count,
                  limits.max_entries);
  }
  Reader r(z.get(), limits.budget, data.size());
  r.Index(count);

  const std::string enc_name = "META-INF/encryption.xml";
  if (r.Has(enc_name)) {
    Result<std::string> enc = r.Read(enc_name);
    if (enc.ok() && enc->find("EncryptedData") != std::string::npos) {
      return Error("this EPUB is DRM-protected and cannot be imported");
    }
  }

  BRM_ASSIGN_OR_RETURN(std::string container_xml,
                       r.Read("META-INF/container.xml"));
  Result<Container> container = DecodeContainer(container_xml);
  if (!container.ok() || container->rootfiles.empty()) {
    return Error("EPUB has no package file");
  }
  const std::string opf_path = container->rootfiles.front();
  BRM_ASSIGN_OR_RETURN(std::string opf_xml, r.Read(opf_path));
  Result<Package> pkg = DecodePackage(opf_xml);
  if (!pkg.ok()) return Errorf("EPUB package file: %w", pkg.error());
  const std::string folder = Dir(opf_path);

  Book book;
  if (!pkg->titles.empty()) book.title = std::string(TrimSpace(pkg->titles[0]));
  if (!pkg->creators.empty()) {
    book.author = std::string(TrimSpace(pkg->creators[0]));
  }

  std::map<std::string, const ManifestItem*> by_id;
  for (const ManifestItem& it : pkg->manifest) by_id[it.id] = &it;

  std::set<std::string> pages;
  for (const std::string& idref : pkg->spine) {
    auto it = by_id.find(idref);
    if (it == by_id.end()) continue;
    std::optional<std::string> path = ResolveHref(folder, it->second->href);
    if (!path) continue;
    Result<std::string> html = r.Read(*path);
    if (!html.ok()) {
      if (r.Exhausted()) return html.error();
      continue;
    }
    Page p;
    p.path = PagePath(*path, folder);
    p.title = HtmlTitle(*html);
    p.html = std::move(html).value();
    book.pages.push_back(std::move(p));
    pages.insert(*path);
  }

  for (const ManifestItem& it : pkg->manifest) {
    std::optional<std::string> path = ResolveHref(folder, it.href);
    if (!path || pages.count(*path) > 0 ||
        it.type.find("html") != std::string::npos) {
      continue;
    }
    Result<std::string> bytes = r.Read(*path);
    if (!bytes.ok()) {
      if (r.Exhausted()) return bytes.error();
      continue;
    }
    Asset a;
    a.path = PagePath(*path, folder);
    // An archive entry needs a MIME type: a manifest that gives none gets
    // the generic one rather than an entry no reader could type.
    a.mime = it.type.empty() ? std::string(kGenericMime) : it.type;
    a.data = std::move(bytes).value();
    book.assets.push_back(std::move(a));
  }

  if (book.pages.empty()) return Error("EPUB has no readable chapters");
  return book;
}

}  // namespace brm::importer
