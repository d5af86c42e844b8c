// Text helpers shared by every module: Go-compatible text forms (quoted
// strings, durations, float formatting), human byte sizes and small string
// utilities. All functions are pure and thread-safe.
#ifndef BRM_BASE_STRINGS_H_
#define BRM_BASE_STRINGS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brm {

// Go's strconv.Quote: a double-quoted literal with Go escapes; non-printable
// runes and invalid UTF-8 bytes are escaped (\x, \u, \U).
std::string Quote(std::string_view s);
// Go's strconv.QuoteRune for %q of an integer.
std::string QuoteRune(char32_t r);

// Go's time.Duration.String: "0s", "1.5s", "2m0s", "1h0m5s", "350ms", "1µs".
std::string FormatDuration(std::chrono::nanoseconds d);

// Go's strconv.FormatFloat(f, fmt, prec, 64) for fmt 'g', 'e', 'f' (prec -1 is
// the shortest text that reads back exactly).
std::string FormatFloat(double f, char fmt, int prec);

// "%d B" below 1024, otherwise "%.1f %cB" with K, M, G, T, P, E in steps of
// 1024 (the terminal's and the pages' byte sizes).
std::string HumanBytes(int64_t n);
// Decimal sizes of the pages: below 10^9 "%d MB" rounded to the nearest
// megabyte, otherwise "%.1f GB".
std::string DecimalBytes(int64_t n);

// ASCII-only helpers (the texts they are used on are protocol words).
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
// Go's strings.TrimSpace: trims ASCII and Unicode white space.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);
// Go's strings.Split (an empty separator is not supported).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Go's strings.Fields: splits around runs of white space.
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);

// Go's strconv.ParseInt(s, base, 64): base 0 takes the prefix (0x, 0o, 0b,
// leading 0 for octal) and allows underscores as Go does.
std::optional<int64_t> ParseInt(std::string_view s, int base = 10);
// Go's strconv.ParseInt(s, 0, 64) telling a malformed number (kSyntax) from
// one too large (kRange) as Go finds them: the first bad digit or overflow
// from the left decides.
enum class NumError { kNone, kSyntax, kRange };
NumError ParseIntBase0(std::string_view s, int64_t* out);
std::optional<uint64_t> ParseUint(std::string_view s, int base = 10);
// Plain decimal floats only ("1.5", "-2", "3e2"); no "nan", "inf" or hex.
std::optional<double> ParseFloat(std::string_view s);

// Lower-case hexadecimal of bytes, and back.
std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace brm

#endif  // BRM_BASE_STRINGS_H_
