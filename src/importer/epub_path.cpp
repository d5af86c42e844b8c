#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/strings.h"
#include "importer/epub.h"

namespace brm::importer {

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
