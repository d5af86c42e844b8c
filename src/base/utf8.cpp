#include "base/utf8.h"

#include <unicode/uchar.h>

namespace brm::utf8 {

namespace {

constexpr unsigned char kLocb = 0x80;
constexpr unsigned char kHicb = 0xBF;

}  // namespace

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  int need;
  char32_t r;
  unsigned char lo = kLocb, hi = kHicb;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < static_cast<size_t>(need) + 1) {
    // A sequence cut short counts as one invalid byte, its first; the
    // bytes after it are decoded on their own.
    return {kRuneError, 1};
  }
  for (int i = 1; i <= need; ++i) {
    unsigned char b = p[i];
    if (i == 1 ? (b < lo || b > hi) : (b < kLocb || b > kHicb)) {
      return {kRuneError, 1};
    }
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1};
}

Decoded DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  size_t end = s.size();
  size_t start = end - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) {
    return {static_cast<unsigned char>(s[start]), 1};
  }
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && !RuneStart(s[start])) --start;
  Decoded d = DecodeRune(s.substr(start));
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool Valid(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_bad = false;
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      if (!in_bad) AppendRune(out, kRuneError);
      in_bad = true;
    } else {
      out.append(s.substr(0, d.size));
      in_bad = false;
    }
    s.remove_prefix(d.size);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::string_view CutAtBytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t n = max_bytes;
  while (n > 0 && !RuneStart(s[n])) --n;
  return s.substr(0, n);
}

bool IsLetter(char32_t r) {
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_L_MASK) != 0;
}
bool IsDigit(char32_t r) {
  return u_charType(static_cast<UChar32>(r)) == U_DECIMAL_DIGIT_NUMBER;
}
bool IsNumber(char32_t r) {
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_N_MASK) != 0;
}
bool IsSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }
bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  uint32_t mask =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & mask) != 0;
}
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r < 0xA0); }
bool IsBidiControl(char32_t r) {
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) ||
         r == 0x200E || r == 0x200F || r == 0x061C;
}
bool IsUpper(char32_t r) { return u_isupper(static_cast<UChar32>(r)); }
bool IsLower(char32_t r) { return u_islower(static_cast<UChar32>(r)); }
char32_t ToLower(char32_t r) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}
char32_t ToUpper(char32_t r) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}
char32_t FoldCase(char32_t r) {
  return static_cast<char32_t>(
      u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

namespace {
template <typename F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      out.push_back(s[0]);  // keep invalid bytes as they are
    } else if (d.rune < 0x80) {
      out.push_back(static_cast<char>(f(d.rune)));
    } else {
      AppendRune(out, f(d.rune));
    }
    s.remove_prefix(d.size);
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}
std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    Decoded da = DecodeRune(a), db = DecodeRune(b);
    if (da.rune != db.rune && FoldCase(da.rune) != FoldCase(db.rune))
      return false;
    a.remove_prefix(da.size);
    b.remove_prefix(db.size);
  }
  return a.empty() && b.empty();
}

}  // namespace brm::utf8
