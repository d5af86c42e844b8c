/*
 * Filters text one decoded rune at a time and writes bytes to the two standard streams. Out and
 * Err filter nothing, so foreign text has to pass through Printable before it reaches them.
 */
#include "cmd/brindlemarsh/term.h"

#include "base/strings.h"
#include "base/utf8.h"

namespace brm::cli {

std::string Printable(std::string_view s, bool keep_lines) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    // A U+FFFD really present in s takes three bytes, so size 1 marks an invalid byte.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      utf8::AppendRune(out, utf8::kRuneError);
    } else if (utf8::IsControl(d.rune) || utf8::IsBidiControl(d.rune)) {
      if (keep_lines && (d.rune == '\n' || d.rune == '\t'))
        out.push_back(static_cast<char>(d.rune));
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

void Out(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }

void Err(std::string_view s) {
  std::fflush(stdout);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace brm::cli
