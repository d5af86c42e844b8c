// Archive: one open ZIM archive, read in place.
//
// An Archive reads the header and the MIME list when it opens and everything
// else on demand by positional reads: directory entries through the path
// pointer list (Find is a binary search over it), contents from clusters that
// it decodes and keeps in a cache of the 16 most recently used. It reads
// major versions 5 and 6, clusters stored plain, XZ- or Zstandard-compressed,
// and 32- or 64-bit blob offsets. Everything in the file is treated as
// hostile: every position, count and length is checked before it is used.
//
//   BRM_ASSIGN_OR_RETURN(auto archive, zim::Open(path));
//   BRM_ASSIGN_OR_RETURN(zim::Entry e, archive->Find('C', "index"));
//   BRM_ASSIGN_OR_RETURN(zim::Bytes html, archive->Content(e));
//
// Ownership: Open's archive owns its file. Bytes from Content and the
// front-article listing share storage with the decoded cluster and stay valid
// while the caller holds them, also after Close.
//
// Thread safety: every operation but Close may run from any number of threads
// at once; there is no shared file offset and no lock is held during a read
// or a decode. Close must not run while another thread uses the archive.
#ifndef BRM_ZIM_ARCHIVE_H_
#define BRM_ZIM_ARCHIVE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/reader_at.h"
#include "zim/bytes.h"
#include "zim/cluster.h"
#include "zim/entry.h"

namespace brm::zim {

class Archive;

// Opens the file at path read-only. A failure to open or to ask for its size
// is the file system's (a missing file Is(ErrNotExist)); a bad header or MIME
// list fails as "<path>: <cause>".
Result<std::unique_ptr<Archive>> Open(const std::string& path);

// The header fields of the first kHeaderSize bytes, as stored: nothing is
// checked, so a file that is no archive still shows what it holds. Fewer
// bytes fail with ErrUnexpectedEOF.
Result<Header> DecodeHeader(std::string_view bytes);

// An archive over any positional reader of size bytes; the archive owns r.
Result<std::unique_ptr<Archive>> NewArchive(std::unique_ptr<ReaderAt> r,
                                            int64_t size);

// The answer of SuggestTitles: the matches found, and the read failure that
// ended the search early, if any.
struct Suggestions {
  std::vector<Match> matches;
  std::optional<Error> error;
};

class Archive {
 public:
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // Closes the file; no other operation may follow.
  Result<void> Close();

  const Header& header() const { return header_; }
  int64_t size() const { return size_; }
  const std::vector<std::string>& mimes() const { return mimes_; }

  // True iff the archive uses the new namespace scheme (version 6.1 on).
  bool NewNamespaces() const;
  // 'C' under the new namespace scheme, 'A' under the old.
  char ContentNamespace() const;

  // The entry with this number; ErrEntryNotFound past the entry count.
  Result<Entry> EntryAt(uint32_t number) const;
  // The entry with exactly this namespace and path; ErrEntryNotFound if none.
  Result<Entry> Find(char ns, std::string_view path) const;
  // Follows redirects to the first entry that is none (at most 50 hops;
  // more fail with "zim: redirect loop").
  Result<Entry> Resolve(const Entry& e) const;
  // The bytes of e after resolving it; ErrEntryNotFound for link targets and
  // deleted entries.
  Result<Bytes> Content(const Entry& e) const;
  // The main page, redirects resolved; ErrEntryNotFound when there is none.
  Result<Entry> MainPage() const;
  // The content of M/<name> as text, or "" when missing or unreadable.
  std::string Metadata(std::string_view name) const;
  // Up to n articles whose titles begin with the query in one of its case
  // variants (as typed, first letter upper, title case, lower case).
  Suggestions SuggestTitles(std::string_view query, int n) const;
  // Compares the stored MD5 with the MD5 of the bytes before it.
  Result<void> Verify() const;

 private:
  friend Result<std::unique_ptr<Archive>> NewArchive(std::unique_ptr<ReaderAt>,
                                                     int64_t);
  class TitleList;

  Archive(std::unique_ptr<ReaderAt> r, int64_t size, const Header& header);
  Result<void> ReadMimes();
  Result<std::shared_ptr<const Cluster>> GetCluster(uint32_t number) const;
  // The front-article listing, looked for once.
  const std::optional<Bytes>& Front() const;

  // Constant after construction.
  const std::unique_ptr<ReaderAt> r_;
  const uint64_t size_;
  const Header header_;
  std::vector<std::string> mimes_;  // set while opening, then constant

  mutable ClusterCache cache_;  // synchronises itself
  mutable std::once_flag front_once_;
  mutable std::optional<Bytes> front_;  // written once, inside front_once_
};

}  // namespace brm::zim

#endif  // BRM_ZIM_ARCHIVE_H_
