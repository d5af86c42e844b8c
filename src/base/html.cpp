#include "base/html.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/utf8.h"

namespace brm::html {

namespace {

struct Entity {
  std::string_view name;
  char32_t first;
  char32_t second;  // 0 for a single code point
};

#include "base/html_entities.inc"

// Code points 0x80 to 0x9F of a numeric reference are taken as windows-1252,
// as browsers do; the five bytes that code page leaves undefined stay as
// they are.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const Entity* Lookup(std::string_view name) {
  const Entity* end = std::end(kEntities);
  const Entity* it = std::lower_bound(
      std::begin(kEntities), end, name,
      [](const Entity& e, std::string_view n) { return e.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

bool IsAlnum(char c) {
  return ('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') ||
         ('0' <= c && c <= '9');
}

int HexValue(char c) {
  if ('0' <= c && c <= '9') return c - '0';
  if ('a' <= c && c <= 'f') return c - 'a' + 10;
  if ('A' <= c && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at the start of s (s[0] == '&') onto out and
// returns the number of bytes of s it used; an unrecognised reference
// copies its '&' and returns 1, or copies the whole name.
size_t DecodeReference(std::string_view s, std::string& out) {
  if (s.size() <= 1) {
    out.push_back('&');
    return 1;
  }
  size_t i = 1;
  if (s[i] == '#') {
    if (s.size() <= 3) {  // at least "&#" and one more character
      out.push_back('&');
      return 1;
    }
    ++i;
    bool hex = false;
    if (s[i] == 'x' || s[i] == 'X') {
      hex = true;
      ++i;
    }
    // The value is kept modulo 2^32 as the digits come and then read as a
    // signed 32-bit number, so an absurdly long reference still decodes to
    // one definite character ("&#4294967361;" is "A", 2^32 + 65).
    uint32_t x = 0;
    while (i < s.size()) {
      char c = s[i++];
      if (hex) {
        int v = HexValue(c);
        if (v >= 0) {
          x = 16 * x + static_cast<uint32_t>(v);
          continue;
        }
      } else if ('0' <= c && c <= '9') {
        x = 10 * x + static_cast<uint32_t>(c - '0');
        continue;
      }
      if (c != ';') --i;
      break;
    }
    // "&#x;" counts as a reference to 0 (the 'x' is taken); "&#;" does not.
    if (i <= 3) {
      out.push_back('&');
      return 1;
    }
    int32_t r = static_cast<int32_t>(x);
    char32_t cp;
    if (0x80 <= r && r <= 0x9F) {
      cp = kWindows1252[r - 0x80];
    } else if (r <= 0 || (0xD800 <= r && r <= 0xDFFF) || r > 0x10FFFF) {
      cp = utf8::kRuneError;
    } else {
      cp = static_cast<char32_t>(r);
    }
    utf8::AppendRune(out, cp);
    return i;
  }

  // The longest run of letters and digits, with a ';' that ends it.
  while (i < s.size()) {
    char c = s[i++];
    if (IsAlnum(c)) continue;
    if (c != ';') --i;
    break;
  }
  std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (const Entity* e = Lookup(name)) {
      utf8::AppendRune(out, e->first);
      if (e->second != 0) utf8::AppendRune(out, e->second);
      return i;
    }
    // A legacy name may stand without ';' before other letters: take the
    // longest one that begins the run ("&notit;" is "¬" then "it;").
    size_t max_len = std::min(name.size() - 1, kLongestEntityWithoutSemicolon);
    for (size_t j = max_len; j > 1; --j) {
      if (const Entity* e = Lookup(name.substr(0, j))) {
        utf8::AppendRune(out, e->first);
        if (e->second != 0) utf8::AppendRune(out, e->second);
        return j + 1;
      }
    }
  }
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

std::string EscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeString(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  while (amp != std::string_view::npos) {
    out.append(s.substr(0, amp));
    s.remove_prefix(amp);
    s.remove_prefix(DecodeReference(s, out));
    amp = s.find('&');
  }
  out.append(s);
  return out;
}

}  // namespace brm::html
