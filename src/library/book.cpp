/*
 * Builds the strings that address a book's pages: Book::URL puts the id in as it stands and passes
 * the entry's path through EscapePath, while BaseID reduces a file name to ASCII letters, digits,
 * "_", "." and "-".
 */
#include "library/book.h"

#include "base/url.h"
#include "base/utf8.h"

namespace brm::library {

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // On the last piece slash is npos, and substr clamps the huge count; "a/" leaves an empty
    // piece, so the final slash survives.
    out += PathEscape(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string Book::URL(const zim::Entry& entry) const {
  std::string url = "/content/" + id + "/";
  // Without new namespaces the letter is part of the address, as in "A/Water".
  if (!archive->NewNamespaces()) {
    url += entry.ns;
    url += '/';
  }
  url += EscapePath(entry.path);
  return url;
}

std::string BaseID(std::string_view name) {
  // The length test keeps size() - 4 from wrapping; ".zim" alone gives an empty id.
  if (name.size() > 3 && name.substr(name.size() - 4) == ".zim") {
    name.remove_suffix(4);
  }
  std::string id;
  id.reserve(name.size());
  while (!name.empty()) {
    const char c = name[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-') {
      id += c;
      name.remove_prefix(1);
      continue;
    }
    // One "_" per character, however many bytes it takes; an invalid byte
    // counts as a character of its own.
    id += '_';
    name.remove_prefix(static_cast<size_t>(utf8::DecodeRune(name).size));
  }
  // Distinct names can collide: "a b" and "a_b" both give "a_b".
  return id;
}

}  // namespace brm::library
