/*
 * Works on path text alone, without touching the file system, so symbolic links play no part when
 * ".." is resolved. JoinPath glues the elements together and leaves all tidying to CleanPath.
 */
#include "config/paths.h"

#include <vector>

namespace brm::config {

namespace {

bool IsSep(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// The length of a Windows volume name ("C:") at the start of path.
size_t VolumeLen(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return 2;
#else
  (void)path;
#endif
  return 0;
}

}  // namespace

bool IsAbsPath(std::string_view path) {
#ifdef _WIN32
  size_t v = VolumeLen(path);
  // Without a drive, only a path starting with two separators counts as absolute.
  if (v == 0) return path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]);
  // "C:x" is relative to the current folder of the drive, so a separator must follow the colon.
  return path.size() > v && IsSep(path[v]);
#else
  return !path.empty() && path[0] == '/';
#endif
}

std::string CleanPath(std::string_view path) {
  size_t vol = VolumeLen(path);
  std::string volume(path.substr(0, vol));
  path.remove_prefix(vol);
  bool rooted = !path.empty() && IsSep(path[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSep(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels the element before it: "a/../../b" gives "../b". At a root there is nothing
      // above, so "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = volume;
  if (rooted) out.push_back(kPathSeparator);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kPathSeparator);
    out.append(parts[k]);
  }
  if (out == volume) out.push_back('.');
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // Skipping leading empty elements keeps {"", "a"} from turning into the rooted "/a".
    if (e.empty() && !any) continue;
    if (any) joined.push_back(kPathSeparator);
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

}  // namespace brm::config
