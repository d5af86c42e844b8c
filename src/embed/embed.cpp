/*
 * Serves lookups, listings and glob searches from one vector of files sorted by path, with no
 * separate record of folders. A folder exists when some path begins with its name and a slash, so
 * the queries reduce to a binary search followed by a prefix test. Both factories must therefore
 * deliver sorted, valid paths. Glob works on top of List, one pattern element at a time, and
 * leaves the wildcard matching to Match.
 */
#include "embed/embed.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <stdexcept>

#include "base/utf8.h"

namespace brm::embed {

namespace {

Error NotExist(std::string_view op, std::string_view path) {
  std::string text(op);
  text += " ";
  text += path;
  text += ": file does not exist";
  return Error(std::move(text), ErrNotExist);
}

}  // namespace

bool ValidPath(std::string_view path) {
  if (!utf8::Valid(path)) return false;
  if (path == ".") return true;
  while (true) {
    size_t slash = path.find('/');
    // Without a slash, find gives npos and substr takes the whole rest. A trailing slash leaves an
    // empty rest, which fails on the next round, as an empty path does on the first.
    std::string_view elem = path.substr(0, slash);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

Tree Tree::FromStatic(std::span<const StaticEntry> entries) {
  Tree tree;
  tree.files_.reserve(entries.size());
  for (const StaticEntry& e : entries) {
    tree.files_.push_back(
        File{e.path,
             std::string_view(e.begin, static_cast<size_t>(e.end - e.begin))});
  }
  // LowerBound's binary search relies on this order. The check disappears when NDEBUG is defined.
  assert(std::is_sorted(
      tree.files_.begin(), tree.files_.end(),
      [](const File& a, const File& b) { return a.path < b.path; }));
  return tree;
}

Tree Tree::FromFiles(const std::map<std::string, std::string>& files) {
  // The views stored below point into the nodes of this map, so it lives on the heap and is
  // shared: copies of the tree can then use the same bytes.
  auto owned = std::make_shared<std::map<std::string, std::string>>(files);
  Tree tree;
  tree.files_.reserve(owned->size());
  for (const auto& [path, data] : *owned) {
    if (path == "." || !ValidPath(path)) {
      throw std::invalid_argument("embed: invalid path \"" + path + "\"");
    }
    // Looking only at the next key would miss a clash: with "a", "a.b" and "a/b", the '.' sorts
    // before '/', so "a.b" stands between the other two. Searching for "a/" jumps straight to the
    // first path that could lie below.
    auto below = owned->lower_bound(path + "/");
    if (below != owned->end() && below->first.starts_with(path + "/")) {
      throw std::invalid_argument("embed: \"" + path +
                                  "\" is both a file and a folder");
    }
    tree.files_.push_back(File{path, data});
  }
  // The conversion to a pointer to const void keeps the original deleter, so the map is still
  // destroyed properly with its last owner.
  tree.owned_ = std::move(owned);
  return tree;
}

// Finds the first path not less than prefix, or size() when there is none. That path need not
// begin with prefix, so callers test both the index and the match.
size_t Tree::LowerBound(std::string_view prefix) const {
  auto it = std::lower_bound(
      files_.begin(), files_.end(), prefix,
      [](const File& f, std::string_view p) { return f.path < p; });
  return static_cast<size_t>(it - files_.begin());
}

std::optional<std::string_view> Tree::Find(std::string_view path) const {
  size_t i = LowerBound(path);
  if (i < files_.size() && files_[i].path == path) return files_[i].data;
  return std::nullopt;
}

bool Tree::IsDir(std::string_view path) const {
  if (path == ".") return true;
  if (!ValidPath(path)) return false;
  // The added slash stops a partial name from matching: "guides/im" becomes "guides/im/", which
  // "guides/img/a.jpg" does not start with.
  std::string prefix(path);
  prefix += '/';
  size_t i = LowerBound(prefix);
  return i < files_.size() && files_[i].path.starts_with(prefix);
}

bool Tree::Exists(std::string_view path) const {
  return Find(path).has_value() || IsDir(path);
}

Result<std::string_view> Tree::ReadFile(std::string_view path) const {
  if (auto data = Find(path)) return *data;
  if (IsDir(path)) {
    return Error::FromErrno("read " + std::string(path) + ": is a directory",
                            EISDIR);
  }
  return NotExist("open", path);
}

Result<std::vector<DirEntry>> Tree::List(std::string_view dir) const {
  if (dir.empty()) dir = ".";
  if (Find(dir)) {
    return Error::FromErrno("read " + std::string(dir) + ": not a directory",
                            ENOTDIR);
  }
  if (!IsDir(dir)) return NotExist("open", dir);
  // For the root the prefix stays empty, so the loop starts at the first file and runs over the
  // whole tree.
  std::string prefix;
  if (dir != ".") {
    prefix = dir;
    prefix += '/';
  }
  std::vector<DirEntry> entries;
  for (size_t i = LowerBound(prefix);
       i < files_.size() && files_[i].path.starts_with(prefix); ++i) {
    // For "guides", the path "guides/img/a.jpg" leaves "img/a.jpg", which yields the folder "img";
    // a rest without a slash is a file.
    std::string_view rest = files_[i].path.substr(prefix.size());
    size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    bool is_dir = slash != std::string_view::npos;
    // Paths under one sub-folder are contiguous in sorted order, so a
    // repeat of the folder is always the entry just added.
    if (is_dir && !entries.empty() && entries.back().is_dir &&
        entries.back().name == name) {
      continue;
    }
    entries.push_back(DirEntry{std::string(name), is_dir});
  }
  // "a.txt" sorts before "a/x" but after "a": order by name, as a folder
  // listing is.
  std::sort(
      entries.begin(), entries.end(),
      [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

// The backslash counts too, so a pattern with an escaped character goes through Match instead of
// being looked up literally.
bool HasMeta(std::string_view s) {
  return s.find_first_of("*?[\\") != std::string_view::npos;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out(dir);
  out += '/';
  out += name;
  return out;
}

// Appends the entries of dir that match pattern (a pattern for one element).
// A dir that is no folder contributes nothing, as fs.Glob ignores read
// errors.
Result<void> GlobDir(const Tree& tree, std::string_view dir,
                     std::string_view pattern, std::vector<std::string>& out) {
  if (dir.empty()) return Ok();  // a pattern with a leading '/'
  auto entries = tree.List(dir);
  if (!entries.ok()) return Ok();
  for (const DirEntry& e : *entries) {
    BRM_ASSIGN_OR_RETURN(bool matched, Match(pattern, e.name));
    if (matched) out.push_back(JoinPath(dir, e.name));
  }
  return Ok();
}

Result<std::vector<std::string>> GlobDepth(const Tree& tree,
                                           std::string_view pattern,
                                           int depth) {
  // Bounds the recursion on patterns made of thousands of separators.
  if (depth > 10000) return ErrBadPattern;
  // Validates the whole pattern up front and ignores whether it matched. Otherwise a malformed
  // pattern in a missing folder would pass as an empty result.
  BRM_RETURN_IF_ERROR(Match(pattern, ""));
  std::vector<std::string> matches;
  if (!HasMeta(pattern)) {
    if (tree.Exists(pattern)) matches.emplace_back(pattern);
    return matches;
  }
  size_t slash = pattern.rfind('/');
  std::string_view dir = slash == std::string_view::npos
                             ? std::string_view(".")
                             : pattern.substr(0, slash);
  // Without a slash, npos + 1 wraps to 0 and the whole pattern is the last element.
  std::string_view file = pattern.substr(slash + 1);
  if (!HasMeta(dir)) {
    BRM_RETURN_IF_ERROR(GlobDir(tree, dir, file, matches));
    return matches;
  }
  if (dir == pattern) return ErrBadPattern;
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> dirs,
                       GlobDepth(tree, dir, depth + 1));
  for (const std::string& d : dirs) {
    BRM_RETURN_IF_ERROR(GlobDir(tree, d, file, matches));
  }
  return matches;
}

}  // namespace

Result<std::vector<std::string>> Tree::Glob(std::string_view pattern) const {
  return GlobDepth(*this, pattern, 0);
}

}  // namespace brm::embed
