/*
 * Formats, escapes, splits, trims and parses text. Functions that must respect characters take the
 * text one decoded rune at a time, and a byte that does not decode (kRuneError with size 1) is
 * handled as a single byte of its own. The parsers accept a text as a whole or not at all: most
 * report failure as an empty optional, while ParseIntBase0 also tells bad syntax from a number out
 * of range. No function keeps state between calls.
 */
#include "base/strings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/utf8.h"

namespace brm {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The backslash form of a rune that is not shown as it is.
void AppendEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(kHex[(r >> 4) & 0xF]);
    out.push_back(kHex[r & 0xF]);
  } else if (r < 0x10000) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
      out.push_back(kHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4)
      out.push_back(kHex[(r >> shift) & 0xF]);
  }
}

// quote is the delimiter in use: Quote escapes the double quote and leaves the single one alone,
// QuoteRune the other way round.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (utf8::IsPrint(r)) {
    utf8::AppendRune(out, r);
    return;
  }
  AppendEscape(out, r);
}

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    // A real U+FFFD in the text decodes to the same rune but with size 3; only size 1 marks a
    // broken byte, which is shown by its value.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      AppendByteEscape(out, static_cast<unsigned char>(s[0]));
    } else {
      AppendEscapedRune(out, d.rune, '"');
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
  return out;
}

std::string Excerpt(std::string_view s) {
  if (s.size() <= kExcerptBytes) return std::string(s);
  // The cut falls on a character boundary, so valid text loses at most three more bytes. The
  // ellipsis is added on top: the result may be kExcerptBytes + 3 bytes long.
  std::string_view cut = utf8::CutAtBytes(s, kExcerptBytes);
  // No character is longer than four bytes: a cut that had to go further
  // back stands in a run of bytes that are no UTF-8 anyway.
  if (cut.size() + 4 <= kExcerptBytes) cut = s.substr(0, kExcerptBytes);
  return std::string(cut) + "\xE2\x80\xA6";
}

// Unlike Quote, this adds no quotes and leaves a backslash as it is, so an escape in the result
// cannot be told from the same characters in the input.
std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    if (d.rune == utf8::kRuneError && d.size == 1) {
      AppendByteEscape(out, static_cast<unsigned char>(s[0]));
    } else if (utf8::IsControl(d.rune) || utf8::IsBidiControl(d.rune)) {
      AppendEscape(out, d.rune);
    } else {
      out.append(s.substr(0, static_cast<size_t>(d.size)));
    }
    s.remove_prefix(static_cast<size_t>(d.size));
  }
  return out;
}

std::string QuoteRune(char32_t r) {
  // Surrogates and values past the last code point have no UTF-8 form, so they are shown as the
  // replacement rune.
  if (r > utf8::kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = utf8::kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out.push_back('\'');
  return out;
}

namespace {

// The fraction of v / 10^prec as ".ddd" without trailing zeros (empty when
// it is zero); *rest gets the whole part.
std::string FracText(uint64_t v, int prec, uint64_t* rest) {
  // Takes digits from the right and keeps them from the first one that is not zero. v = 1050 with
  // prec 3 drops the 0, keeps 5 and then 0, and gives ".05" with a whole part of 1.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  *rest = v;
  return digits;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating the smallest int64_t would overflow. Adding 1 before the negation and again after it,
  // now unsigned, gives 2^63 for it.
  uint64_t u =
      neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    // Sub-second: a single unit.
    int prec = 0;
    const char* unit;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest;
    std::string frac = FracText(u, prec, &rest);
    out = std::to_string(rest) + frac + unit;
  } else {
    // Built from the right: 90.5 s leave rest = 90, so "30.5s" gets "1m" in front. Smaller units
    // stay even when zero, so one hour is "1h0m0s".
    uint64_t rest;
    std::string frac = FracText(u, 9, &rest);
    uint64_t secs = rest % 60;
    rest /= 60;
    out = std::to_string(secs) + frac + "s";
    if (rest > 0) {
      uint64_t mins = rest % 60;
      rest /= 60;
      out = std::to_string(mins) + "m" + out;
      if (rest > 0) out = std::to_string(rest) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

// A negative prec asks for the fewest digits that read back as the same double. 'f' is finished at
// once; 'e' and 'g' take the digits and the exponent out of a scientific text and lay them out
// anew.
std::string FormatFloat(double f, char fmt, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  if (fmt == 'f') {
    if (prec < 0) {
      auto r =
          std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
      return std::string(buf, r.ptr);
    }
    std::snprintf(buf, sizeof buf, "%.*f", prec, f);
    return buf;
  }
  // Digits and exponent of the shortest (or prec-digit) scientific form.
  std::to_chars_result r;
  if (prec < 0) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  } else {
    // For 'g', prec counts significant digits; one stands before the point, hence prec - 1. A prec
    // of 0 is treated like 1.
    int p = fmt == 'g' ? (prec == 0 ? 0 : prec - 1) : prec;
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific,
                      p);
  }
  std::string sci(buf, r.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  // The sign comes from the text, not from a comparison, so negative zero keeps its minus.
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  auto exp_text = [](int x) {
    std::string s = x < 0 ? "e-" : "e+";
    int a = x < 0 ? -x : x;
    if (a < 10) s.push_back('0');
    s += std::to_string(a);
    return s;
  };
  auto sci_text = [&](const std::string& ds) {
    std::string s(1, ds[0]);
    if (ds.size() > 1) s += "." + ds.substr(1);
    return s + exp_text(exp);
  };
  std::string out;
  if (fmt == 'e') {
    out = sci_text(digits);
  } else {
    // %g keeps significant digits only; the exponent form is used for an
    // exponent below -4 or at least the precision (6 for the shortest
    // form).
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int nd = static_cast<int>(digits.size());
    int eprec = prec == 0 ? 1 : prec;
    if (eprec > nd && nd >= exp + 1) eprec = nd;
    if (prec < 0) eprec = 6;
    // With prec 3, 1234.5 has the digits 123 and exp 3, which reaches the precision: 1.23e+03. 100
    // was stripped to the digit 1 with exp 2 and gets its two zeros back. 0.00012 has exp -4, just
    // inside the range, and gets three zeros after the point.
    if (exp < -4 || exp >= eprec) {
      out = sci_text(digits);
    } else if (exp < 0) {
      out = "0." + std::string(-exp - 1, '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exp + 1) {
      out = digits + std::string(exp + 1 - digits.size(), '0');
    } else {
      out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
  }
  return neg ? "-" + out : out;
}

std::string HumanBytes(int64_t n) {
  // Negative counts also end here. Past this line the loop divides at least once, so i is 0 or
  // more when it indexes units; 1536 becomes "1.5 KB".
  if (n < 1024) return std::to_string(n) + " B";
  const char units[] = "KMGTPE";
  double v = static_cast<double>(n);
  int i = -1;
  while (v >= 1024 && i < 5) {
    v /= 1024;
    ++i;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %cB", v, units[i]);
  return buf;
}

std::string DecimalBytes(int64_t n) {
  char buf[64];
  // Megabytes are rounded to whole ones, halves away from zero: 1500000 gives "2 MB" and 400000
  // gives "0 MB". From 10^9 on there is one decimal, as in "2.5 GB".
  if (n < 1000000000LL) {
    std::snprintf(
        buf, sizeof buf, "%lld MB",
        static_cast<long long>(std::llround(static_cast<double>(n) / 1e6)));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(n) / 1e9);
  }
  return buf;
}

// Bytes outside A to Z stay as they are, so UTF-8 text remains intact and the length does not
// change.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Folds only A to Z; the bytes of other letters must match exactly. Neither text is copied.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into the caller's bytes and must not outlive them. A byte that does not
// decode ends the trimming on its side.
std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    if (!utf8::IsSpace(d.rune) || (d.rune == utf8::kRuneError && d.size == 1))
      break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeLastRune(s);
    if (!utf8::IsSpace(d.rune) || (d.rune == utf8::kRuneError && d.size == 1))
      break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  // substr clips to the length of s, so a prefix longer than s compares unequal and needs no
  // check.
  if (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
  return s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  // The size is tested first: for a longer suffix the subtraction would wrap, and substr would
  // throw.
  if (s.size() >= suffix.size() &&
      s.substr(s.size() - suffix.size()) == suffix) {
    s.remove_suffix(suffix.size());
  }
  return s;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(sep, pos);
    // Empty pieces are kept: "a,,b" gives three, and an empty s gives one empty piece. An empty
    // sep is found at pos each time and would never advance, so it returns s whole.
    if (at == std::string_view::npos || sep.empty()) {
      out.emplace_back(s.substr(pos));
      break;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
  return out;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool in_field = false;
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    bool space =
        !(d.rune == utf8::kRuneError && d.size == 1) && utf8::IsSpace(d.rune);
    if (space) {
      // Only a field that has begun is stored, so runs of white space and those at the ends give
      // no empty fields. The clear below puts the moved-from string back into a known state.
      if (in_field) out.push_back(std::move(cur));
      cur.clear();
      in_field = false;
    } else {
      cur.append(s.substr(0, d.size));
      in_field = true;
    }
    s.remove_prefix(d.size);
  }
  if (in_field) out.push_back(std::move(cur));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to) {
  // An empty text is found everywhere without moving pos, which would loop forever.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = s.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos)).append(to);
    // The search goes on behind the match in s and never looks at inserted text: replacing "aa" by
    // "b" in "aaa" gives "ba".
    pos = at + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

namespace {

// The rule for digit separators in base 0: an underscore must sit between
// digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // saw is the kind of the last character: '^' for none yet, '0' for a digit, '_' for an
  // underscore, '!' for anything else. Thus "0x_1F" and "1_000" pass, while "_1", "1__0" and "1_"
  // fail.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The base-0 reading of an unsigned number: the prefix picks the base (0x,
// 0o, 0b, a leading 0 for octal), digits are read left to right and the
// first bad digit or overflow decides; the underscore rule is checked last.
NumError ParseUintBase0(std::string_view s, uint64_t* out) {
  if (s.empty()) return NumError::kSyntax;
  const std::string_view whole = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it. A bare "0x" is taken as octal and fails at the
    // x; a lone "0" leaves no digits after the leading zero and gives 0.
    char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest n whose product with base no longer fits 64 bits, 2^60 for base 16. In base 10, n
  // = 1844674407370955161 still passes, but a next digit above 5 wraps the sum, which the n1 < n
  // test catches.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    uint64_t d;
    char l = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      // Letters up to z get a value, so in base 10 an 'a' is 10 and fails the d >= base test.
      d = static_cast<uint64_t>(l - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    if (n >= cutoff) return NumError::kRange;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return NumError::kRange;
    n = n1;
  }
  if (underscores && !UnderscoreOK(whole)) return NumError::kSyntax;
  *out = n;
  return NumError::kNone;
}

}  // namespace

NumError ParseIntBase0(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  if (NumError e = ParseUintBase0(s, &n); e != NumError::kNone) return e;
  // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
  // without the minus are kRange. The unsigned 0 - n below forms that value without signed
  // overflow.
  const uint64_t limit = uint64_t{1} << 63;
  if (!neg && n >= limit) return NumError::kRange;
  if (neg && n > limit) return NumError::kRange;
  *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return NumError::kNone;
}

std::optional<uint64_t> ParseUint(std::string_view s, int base) {
  if (base == 0) {
    uint64_t v = 0;
    if (ParseUintBase0(s, &v) != NumError::kNone) return std::nullopt;
    return v;
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // from_chars takes no sign for an unsigned type and no "0x" prefix, and it stops at the first
  // character it cannot use; the pointer test then rejects trailing text such as the "x" in "12x".
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt(std::string_view s, int base) {
  if (base == 0) {
    int64_t v;
    if (ParseIntBase0(s, &v) != NumError::kNone) return std::nullopt;
    return v;
  }
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already off, so a lone "-" arrives empty and fails, and a second sign fails as
  // well.
  auto u = ParseUint(s, base);
  if (!u) return std::nullopt;
  if (neg) {
    if (*u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *u);
  }
  if (*u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*u);
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  bool digit = false;
  // from_chars would also read "inf" and "nan"; letting only these characters pass, with at least
  // one digit among them, keeps such words out.
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  double v = 0;
  const char* begin = s.data();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over here.
  if (s[0] == '+') ++begin;
  auto r = std::from_chars(begin, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char matters: a plain char may be negative for bytes from 0x80 on, and the shift
  // would give a negative index.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::optional<std::string> HexDecode(std::string_view hex) {
  // Two characters make one byte, so an odd length cannot be whole. Both letter cases are read:
  // "4a" and "4A" give 4 * 16 + 10 = 74.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace brm
