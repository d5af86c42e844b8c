#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "importer/epub.h"

namespace brm::importer {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(seg);
      }
      continue;
    }
    out.push_back(seg);
  }
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) joined += '/';
    joined += out[k];
  }
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

std::optional<std::string> ResolveHref(std::string_view folder,
                                       std::string_view href) {
  // A NUL could never be an entry path of the archive written later.
  if (href.empty() || href.find('\\') != std::string_view::npos ||
      href.find('\0') != std::string_view::npos || href.front() == '/') {
    return std::nullopt;
  }
  for (const std::string& seg : Split(href, "/")) {
    if (seg == "..") return std::nullopt;
  }
  std::string joined = CleanPath(std::string(folder) + "/" + std::string(href));
  if (joined == ".." || joined.rfind("../", 0) == 0 || joined.front() == '/') {
    return std::nullopt;
  }
  return joined;
}

}  // namespace brm::importer
