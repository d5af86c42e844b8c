// A read-only tree of files built into the program.
//
// The build step brm_embed() (cmake/BrmEmbed.cmake) assembles a folder of the
// source tree into the program's read-only data and generates a function
// returning a Tree over it, e.g. `const brm::embed::Tree&
// brm::fieldguide::Files()`. Paths are slash-separated and relative to the
// embedded folder, without a leading "./" or "/" ("guides/01-priorities.md");
// folders exist implicitly as the parents of files. The bytes handed out are
// views of the program image (no copy), valid for the life of the process, and
// each is followed by one NUL byte that is not part of the file.
//
// Tests build small trees in memory with Tree::FromFiles; such a tree owns its
// bytes, shared by every copy, and views stay valid while any copy lives.
//
// A Tree is immutable after construction and safe to use from any number of
// threads.
#ifndef BRM_EMBED_EMBED_H_
#define BRM_EMBED_EMBED_H_

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::embed {

// One embedded file.
struct File {
  std::string_view path;
  std::string_view data;
};

// One entry of a folder listing: its name within the folder, and whether it
// is a folder itself.
struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool operator==(const DirEntry&) const = default;
};

// An entry of the table that the build step generates. `begin` and `end`
// bound the file's bytes in the program image.
struct StaticEntry {
  const char* path;
  const char* begin;
  const char* end;
};

class Tree {
 public:
  // The empty tree.
  Tree() = default;

  // A tree over the generated table. REQUIRES: entries sorted by path, no
  // duplicates, every path valid; the table and the bytes it points at live
  // for the whole process.
  static Tree FromStatic(std::span<const StaticEntry> entries);

  // A tree that owns copies of the given files (path -> bytes). Throws
  // std::invalid_argument for an invalid path, or a path that is also the
  // folder of another file: a programmer error in a test fixture.
  static Tree FromFiles(const std::map<std::string, std::string>& files);

  // The bytes of the file at path, or nullopt when there is no such file (a
  // folder is not a file).
  std::optional<std::string_view> Find(std::string_view path) const;

  // Like Find, but a missing file is the error "open <path>: file does not
  // exist", recognised by Is(ErrNotExist), and a folder is the error
  // "read <path>: is a directory".
  Result<std::string_view> ReadFile(std::string_view path) const;

  // True iff path names a file or a folder of the tree ("." is the root).
  bool Exists(std::string_view path) const;
  // True iff path names a folder ("." is the root).
  bool IsDir(std::string_view path) const;

  // The entries of one folder ("." or "" for the root), sorted by name. A
  // missing folder is "open <dir>: file does not exist" (Is(ErrNotExist)); a
  // file is "read <dir>: not a directory".
  Result<std::vector<DirEntry>> List(std::string_view dir) const;

  // The paths of files and folders matching pattern, each element of the
  // pattern matched by Match against the entries of its folder: '*' and '?'
  // never match '/', "[...]" classes, '\\' escapes. A pattern without
  // wildcards gives itself when it exists. Results are in folder-walk order:
  // sorted by each path component in turn. A malformed pattern is the error
  // "syntax error in pattern" (Is(ErrBadPattern)).
  Result<std::vector<std::string>> Glob(std::string_view pattern) const;

  // Every file, sorted by path.
  std::span<const File> Files() const { return files_; }
  size_t size() const { return files_.size(); }
  bool empty() const { return files_.empty(); }

 private:
  // Index of the first file whose path begins with prefix.
  size_t LowerBound(std::string_view prefix) const;

  std::vector<File> files_;
  // Storage of a tree made by FromFiles; null for a static tree.
  std::shared_ptr<const void> owned_;
};

// The error of a malformed glob pattern, "syntax error in pattern".
extern const Error ErrBadPattern;

// Whether name matches the shell pattern as a whole.
//   pattern: { term }
//   term:    '*' (any run of non-'/' characters) | '?' (one non-'/'
//            character) | '[' [ '^' ] { range } ']' | '\\' c | c
//   range:   c | c '-' c
// The only error is ErrBadPattern, reported for a malformed pattern even when
// the name does not match.
Result<bool> Match(std::string_view pattern, std::string_view name);

// True iff path is valid in a tree: non-empty, no leading or trailing '/',
// no empty, "." or ".." element; "." alone names the root.
bool ValidPath(std::string_view path);

}  // namespace brm::embed

#endif  // BRM_EMBED_EMBED_H_
