#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "base/context.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "base/work_lock.h"
#include "importer/book.h"
#include "importer/calibre.h"
#include "importer/epub.h"
#include "importer/importer.h"
#include "importer/pdf.h"
#include "importer/source.h"
#include "markdown/markdown.h"

namespace brm::importer {

const std::vector<std::string> Supported = {
    ".epub", ".pdf", ".txt",  ".md",   ".markdown",
    ".html", ".htm", ".mobi", ".azw3", ".azw"};
const std::vector<std::string>& Extensions = Supported;

namespace {

std::string Stem(std::string_view base) {
  size_t dot = base.rfind('.');
  return std::string(dot == std::string_view::npos ? base
                                                   : base.substr(0, dot));
}

Result<Book> ReadBook(const Source& src, const Options& options) {
  const std::string& ext = src.ext;
  if (ext == ".md" || ext == ".markdown") {
    return Single(markdown::ToHTML(src.data));
  }
  if (ext == ".txt") return Single(markdown::ToHTML(EscapeMarkdown(src.data)));
  if (ext == ".html" || ext == ".htm") {
    Book b = Single(src.data);
    b.title = HtmlTitle(src.data);
    return b;
  }
  if (ext == ".epub") return FromEPUB(src.data);
  return FromPDF(src.data, options.pdf_limit);
}

// WriteBook under the lock of the archive's work file. Two imports of one
// book (the server and a terminal, or two terminals) name one archive and
// one "<archive>.part": unlocked, one would rename the file away while the
// other still wrote it, so one run failed and the archive could hold half a
// book. The second now waits; when the first has put the archive in place
// meanwhile, the book is added and nothing is written again.
Result<void> WriteLocked(Book book, const std::string& path,
                         const std::string& src_name,
                         const std::array<uint8_t, 16>& uuid) {
  const std::string part = path + ".part";
  BRM_ASSIGN_OR_RETURN(WorkLock lock,
                       WorkLock::Acquire(Context::Background(), part));
  if (lock.waited() && Exists(path)) {
    ::unlink(part.c_str());
    return Ok();
  }
  Result<void> wrote = WriteBook(std::move(book), path, src_name, uuid);
  struct stat st;
  if (!wrote.ok() && ::stat(part.c_str(), &st) == 0 && st.st_size == 0) {
    // The lock made the work file; a write that failed before filling it
    // leaves nothing to look at (a failed rename leaves a full one).
    ::unlink(part.c_str());
  }
  return wrote;
}

}  // namespace

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::string LowerExt(std::string_view base) {
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "";
  return AsciiLower(base.substr(dot));
}

Result<std::string> ReadBookFile(const std::string& path, int64_t max_bytes) {
  const std::string name = BaseName(path);
  // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer;
  // such a file is refused right after.
  BRM_ASSIGN_OR_RETURN(UniqueFd fd, OpenFile(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a regular file", name);
  const Error too_large =
      Errorf("%s is larger than %d MB", name, max_bytes >> 20);
  // A file that says it is too large is refused without reading it; the
  // read below still stops one byte past the limit for one that grows.
  if (st.st_size > max_bytes) return too_large;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string data;
  data.resize(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (static_cast<int64_t>(have) > max_bytes) break;
      data.resize(std::min<size_t>(data.size() * 2 + 4096,
                                   static_cast<size_t>(max_bytes) + 1));
    }
    ssize_t n = ::read(fd.get(), data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::PathError("read", path, errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  if (static_cast<int64_t>(have) > max_bytes) return too_large;
  data.resize(have);
  return data;
}

Result<Imported> ImportSource(const Source& src, const std::string& zim_dir,
                              const Options& options) {
  static const char* const kReadable[] = {".md",  ".markdown", ".txt", ".html",
                                          ".htm", ".epub",     ".pdf"};
  if (std::find(std::begin(kReadable), std::end(kReadable), src.ext) ==
      std::end(kReadable)) {
    return Errorf("%s: unsupported file type; supported: %s", src.name,
                  Join(Supported, ", "));
  }
  Result<Book> read = ReadBook(src, options);
  if (!read.ok()) return Errorf("%s: %w", src.name, read.error());
  Book book = std::move(read).value();
  // Entry titles cannot hold a NUL byte; one in a PDF's or a chapter's title
  // must not cost the whole book.
  auto drop_nul = [](std::string& s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  };
  drop_nul(book.title);
  for (Page& p : book.pages) drop_nul(p.title);
  if (book.title.empty()) book.title = Stem(src.name);
  // A name that is all extension (".txt") leaves no stem to go by.
  if (book.title.empty()) book.title = src.name;

  const std::string hex = HexEncode(
      std::string_view(reinterpret_cast<const char*>(src.digest.data()), 4));
  Imported out;
  out.path =
      JoinPath({zim_dir, "mybook-" + Slug(book.title) + "-" + hex + ".zim"});
  out.title = book.title;
  out.sections = static_cast<int>(book.pages.size());
  std::array<uint8_t, 16> uuid{};
  std::copy_n(src.digest.begin(), 16, uuid.begin());
  BRM_RETURN_IF_ERROR(WriteLocked(std::move(book), out.path, src.name, uuid));
  return out;
}

Result<Imported> Import(const std::string& path, const std::string& zim_dir,
                        const Options& options) {
  BRM_ASSIGN_OR_RETURN(std::string data,
                       ReadBookFile(path, options.max_file_bytes));
  Source src;
  src.name = BaseName(path);
  src.ext = LowerExt(src.name);
  BRM_ASSIGN_OR_RETURN(src.digest, Sha256Sum(data));
  if (src.ext == ".mobi" || src.ext == ".azw" || src.ext == ".azw3") {
    // Calibre reads the file itself; the bytes read for the digest need not
    // stay in memory beside the converted book for the whole conversion.
    std::string().swap(data);
    return FromCalibre(path, src.digest, zim_dir, options);
  }
  src.data = std::move(data);
  return ImportSource(src, zim_dir, options);
}

}  // namespace brm::importer
