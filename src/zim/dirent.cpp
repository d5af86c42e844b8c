/*
 * Turns the bytes at a file position into an entry by parsing a growing prefix. The parser answers
 * with an entry, with nothing when the bytes run out, or with an error; only the empty answer
 * makes the reader fetch a longer prefix and parse again from the start.
 */
#include "zim/dirent.h"

#include <cstring>

#include "base/format.h"

namespace brm::zim {

namespace {

// Lengths go 512, 2048, 8192 and so on; 512 * 4^6 is exactly 2 MiB, so at most seven reads happen.
constexpr size_t kFirstRead = 512;
constexpr size_t kLastRead = 2 * 1024 * 1024;

const Error ErrTruncatedDirent =
    Error::Sentinel("zim: truncated directory entry");

}  // namespace

Result<std::optional<Entry>> ParseDirent(
    std::string_view buf, const std::vector<std::string>& mimes) {
  if (buf.size() < 12) return std::optional<Entry>();
  Entry e;
  uint16_t mime = LoadU16(buf.data());
  size_t param_len = static_cast<unsigned char>(buf[2]);
  e.ns = buf[3];
  size_t at;
  if (mime == kMimeDeleted || mime == kMimeLinkTarget) {
    at = 8;
  } else if (mime == kMimeRedirect) {
    e.redirect = true;
    e.redirect_index = LoadU32(buf.data() + 8);
    at = 12;
  } else {
    if (buf.size() < 16) return std::optional<Entry>();
    // More bytes could not cure this, so it is an error and not a request to read on.
    if (mime >= mimes.size()) {
      return Errorf("zim: MIME index %d out of range", mime);
    }
    e.mime = mimes[mime];
    e.cluster = LoadU32(buf.data() + 8);
    e.blob = LoadU32(buf.data() + 12);
    at = 16;
  }
  size_t path_end = buf.find('\0', at);
  if (path_end == std::string_view::npos) return std::optional<Entry>();
  size_t title_end = buf.find('\0', path_end + 1);
  if (title_end == std::string_view::npos) return std::optional<Entry>();
  // title_end lies inside buf, so the subtraction cannot wrap. The parameters must be present but
  // are not kept.
  if (buf.size() - (title_end + 1) < param_len) return std::optional<Entry>();
  e.path.assign(buf.substr(at, path_end - at));
  e.title.assign(buf.substr(path_end + 1, title_end - path_end - 1));
  if (e.title.empty()) e.title = e.path;
  return std::optional<Entry>(std::move(e));
}

Result<Entry> ReadDirent(const ReaderAt& r, uint64_t size, uint64_t pos,
                         const std::vector<std::string>& mimes) {
  for (size_t want = kFirstRead;; want *= 4) {
    BRM_ASSIGN_OR_RETURN(std::string buf, ReadAtMost(r, size, pos, want));
    BRM_ASSIGN_OR_RETURN(std::optional<Entry> e, ParseDirent(buf, mimes));
    if (e) return std::move(*e);
    // A short read means the file ended inside the entry.
    if (buf.size() < want || want >= kLastRead) return ErrTruncatedDirent;
  }
}

}  // namespace brm::zim
