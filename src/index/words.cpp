#include "index/words.h"

#include "base/utf8.h"

namespace brm::index {

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  };
  size_t i = 0;
  while (i < text.size() && words.size() < kMaxWords) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Most queries are ASCII; spare them the table lookups.
      ++i;
      const char lower = (b >= 'A' && b <= 'Z') ? char(b + 32) : char(b);
      const bool alnum =
          (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
      if (alnum) {
        word.push_back(lower);
      } else {
        flush();
      }
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    i += static_cast<size_t>(d.size);
    // An invalid byte decodes as U+FFFD, which separates words like any
    // other symbol. The class is taken of the lower-cased character, as if
    // the whole text had been lower-cased first.
    const char32_t r = utf8::ToLower(d.rune);
    if (utf8::IsLetter(r) || utf8::IsDigit(r)) {
      utf8::AppendRune(word, r);
    } else {
      flush();
    }
  }
  if (words.size() < kMaxWords) flush();
  return words;
}

}  // namespace brm::index
