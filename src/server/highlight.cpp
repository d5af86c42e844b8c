#include "server/highlight.h"

#include <set>

#include "base/html.h"
#include "base/utf8.h"
#include "index/words.h"

namespace brm::server {

namespace {

// Whether the character at the start of s belongs to a word, by the rule
// the query tokenizer applies (the class of the lower-cased character),
// and how many bytes it takes.
std::pair<bool, size_t> WordChar(std::string_view s) {
  const utf8::Decoded d = utf8::DecodeRune(s);
  const char32_t r = utf8::ToLower(d.rune);
  return {utf8::IsLetter(r) || utf8::IsDigit(r), static_cast<size_t>(d.size)};
}

}  // namespace

std::string Highlight(std::string_view text, std::string_view query) {
  const std::vector<std::string> list = index::Words(query);
  const std::set<std::string, std::less<>> words(list.begin(), list.end());
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const bool word = WordChar(text.substr(i)).first;
    size_t j = i;
    while (j < text.size()) {
      auto [w, n] = WordChar(text.substr(j));
      if (w != word) break;
      j += n;
    }
    const std::string_view run = text.substr(i, j - i);
    if (word && words.contains(utf8::ToLower(run))) {
      out += "<mark>" + html::EscapeString(run) + "</mark>";
    } else {
      out += html::EscapeString(run);
    }
    i = j;
  }
  return out;
}

}  // namespace brm::server
