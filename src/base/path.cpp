/*
 * Cleans paths by keeping their elements on a stack; JoinPath glues its elements together and
 * leaves the rest to CleanPath.
 */
#include "base/path.h"

#include <vector>

namespace brm {

std::string CleanPath(std::string_view path) {
  const bool rooted = IsAbsPath(path);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A kept ".." is not popped by the next one: "../../a" must stay two levels up. At the root
      // it is dropped instead.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  // CleanPath would turn the empty text into ".", so the all-empty case is answered here.
  return any ? CleanPath(joined) : "";
}

bool IsAbsPath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

}  // namespace brm
