// UTF-8 and Unicode services: decoding, validity, cutting at byte limits,
// and the letter/digit/space classes and case mappings (through ICU) that the
// tokenizer, the quoting of texts and the radio protocols share. All functions
// are pure and thread-safe.
#ifndef BRM_BASE_UTF8_H_
#define BRM_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brm::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;  // kRuneError for an invalid or short sequence
  int size;       // bytes taken: 1 for an invalid byte, 0 for empty input
};

// Decodes the first rune of s. A byte that does not begin a well-formed
// sequence (a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF, a sequence cut short) gives {kRuneError, 1}, so the
// next decode starts at the following byte.
Decoded DecodeRune(std::string_view s);
// Decodes the last rune of s.
Decoded DecodeLastRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
bool Valid(std::string_view s);
// Each invalid byte becomes U+FFFD (the JSON and HTML readers' rule).
std::string ReplaceInvalid(std::string_view s);
// Each run of consecutive invalid bytes becomes one U+FFFD.
std::string ToValid(std::string_view s);
size_t RuneCount(std::string_view s);
// The longest prefix of s of at most max_bytes bytes that does not end in the
// middle of a character: a character that the limit would split is dropped.
std::string_view CutAtBytes(std::string_view s, size_t max_bytes);
inline bool RuneStart(char b) {
  return (static_cast<unsigned char>(b) & 0xC0) != 0x80;
}

// Unicode classes, by general category or property as noted.
bool IsLetter(char32_t r);   // category L
bool IsDigit(char32_t r);    // category Nd
bool IsNumber(char32_t r);   // category N
bool IsSpace(char32_t r);    // White_Space property
bool IsPrint(char32_t r);    // L, M, N, P, S and U+0020
bool IsControl(char32_t r);  // C0, DEL and C1 controls
// The bidirectional formatting characters that reorder what a terminal
// shows: the embeddings and overrides U+202A to U+202E, the isolates U+2066
// to U+2069, and the marks U+200E, U+200F and U+061C.
bool IsBidiControl(char32_t r);
bool IsUpper(char32_t r);
bool IsLower(char32_t r);
char32_t ToLower(char32_t r);  // simple mappings
char32_t ToUpper(char32_t r);
char32_t FoldCase(char32_t r);  // simple case folding
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Equal rune by rune under simple case folding (so "Straße" and "STRASSE"
// differ: the full folding of "ß" is not used).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace brm::utf8

#endif  // BRM_BASE_UTF8_H_
