// Text helpers shared by every module: the exact text forms of the system's
// messages (quoted strings, durations, numbers), human byte sizes and small
// string utilities. The forms below are fixed: error texts, log lines and
// stored files that callers and tests compare byte for byte are built from
// them. All functions are pure and thread-safe.
#ifndef BRM_BASE_STRINGS_H_
#define BRM_BASE_STRINGS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brm {

// s between double quotes, every rune printable as it is except '"' and '\'
// (escaped with a backslash); \a \b \f \n \r \t \v for those controls; any
// other control below U+0020 or U+007F as \xHH, an invalid UTF-8 byte as
// \xHH of the byte, other non-printable runes as \uHHHH or \UHHHHHHHH
// (lower-case hex). The text `say "hi"` and a newline quote as
// `"say \"hi\"\n"`.
std::string Quote(std::string_view s);
// r between single quotes with the escapes of Quote ('\'' escaped instead
// of '"'); a value that is no Unicode scalar prints as U+FFFD. The %q form
// of an integer.
std::string QuoteRune(char32_t r);

// The most bytes of outside input that an error or notice repeats.
inline constexpr size_t kExcerptBytes = 200;
// s as an error or notice repeats outside input: whole when it holds at most
// kExcerptBytes bytes, otherwise its first kExcerptBytes bytes cut at a
// character boundary (utf8::CutAtBytes) followed by "…" (U+2026), so a
// value of megabytes cannot make a message of megabytes. Quote the result
// (Errorf("listen %q: ...", Excerpt(listen))) as the whole value would be.
std::string Excerpt(std::string_view s);

// s for a terminal line, with what could change the terminal or hide what
// the text names made visible: C0 and C1 controls and DEL in the escapes of
// Quote (a line feed as \n, ESC as \x1b, U+0085 as \u0085), the
// bidirectional controls (utf8::IsBidiControl) as \uHHHH, and bytes that
// are not UTF-8 as \xHH. Everything else, quotes and backslashes included,
// stays as it is, so a file name with a line feed still reads as that name.
std::string EscapeControls(std::string_view s);

// A duration as hours, minutes and seconds with the fraction of a second
// and no trailing zeros ("1.5s", "2m0s", "1h0m5s": minutes from one minute
// on, hours from one hour on); below one second in a single unit of ns, µs
// or ms ("350ms", "1.5µs"); "0s" for zero; a negative one begins with "-".
std::string FormatDuration(std::chrono::nanoseconds d);

// f in the form fmt: 'f' as "-ddd.ddd" with prec decimals; 'e' as
// "-d.ddde±dd" (at least two exponent digits) with prec decimals; 'g' with
// prec significant digits, as 'e' when the decimal exponent is below -4 or
// at least the precision (1 for prec 0, 6 for prec -1) and as 'f'
// otherwise, both without trailing zeros. prec -1 gives the fewest digits
// that read back as the same double. NaN is "NaN", infinities "+Inf" and
// "-Inf".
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
// s without leading and trailing white space (utf8::IsSpace: ASCII and
// Unicode spaces); an invalid UTF-8 byte stops the trim.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);
// The parts of s between the separators, empty ones included: "a,,b" gives
// "a", "", "b"; "" gives one empty part. An empty sep gives s whole.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// The non-empty runs of s between white space (utf8::IsSpace).
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to);

// A signed 64-bit integer with an optional '+' or '-', digits of base only.
// Base 0 takes the base from the prefix (0x hex, 0o octal, 0b binary, in
// either case; a leading 0 octal; else decimal) and allows '_' between digits
// (a prefix counts as a digit: "0x_1F" and "1_000" are good, "1__0" and "_1"
// are not).
std::optional<int64_t> ParseInt(std::string_view s, int base = 10);
// ParseInt with base 0, telling a malformed number (kSyntax) from one out of
// range (kRange): reading from the left, whichever comes first of a bad
// digit and an overflow decides; a misplaced '_' is kSyntax when the digits
// are otherwise good.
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
