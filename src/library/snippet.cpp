#include "library/snippet.h"

#include <algorithm>

#include "base/utf8.h"

namespace brm::library {

std::string Snippet(std::string_view text,
                    const std::vector<std::string>& words, size_t width) {
  // The position is found in the lower-cased text and applied to the text as
  // given; lower-casing keeps byte lengths for nearly all text, and the cuts
  // below land on character boundaries either way.
  const std::string lower = utf8::ToLower(text);
  size_t pos = 0;
  for (const std::string& w : words) {
    const size_t at = lower.find(w);
    if (at != std::string::npos) {
      pos = at;
      break;
    }
  }
  const size_t n = text.size();
  size_t start = pos > width / 3 ? pos - width / 3 : 0;
  start = std::min(start, n);
  while (start > 0 && start < n && !utf8::RuneStart(text[start])) --start;
  size_t end = std::min(start + width, n);
  while (end < n && !utf8::RuneStart(text[end])) ++end;

  std::string out;
  if (start > 0) out += "\u2026";
  out.append(text.substr(start, end - start));
  if (end < n) out += "\u2026";
  return out;
}

}  // namespace brm::library
