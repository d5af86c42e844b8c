// Text: an HTML page as plain text, for indexing, search results, the chat's
// page context and the terminal's reader.
//
// This is deliberately not an HTML parser: it walks the bytes once, drops
// every tag, comment and the contents of script, style, head and noscript
// elements, turns block tags and runs of white space into single blanks,
// decodes character references with the full HTML5 table
// (brm::html::UnescapeString) and replaces bytes that are not UTF-8 with
// U+FFFD. The output has no leading or trailing white space and never two
// blanks in a row. Real pages are often broken; any input gives some text
// and nothing fails.
//
// Pure and thread-safe.
#ifndef BRM_INDEX_TEXT_H_
#define BRM_INDEX_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace brm::index {

// Caps in use, in bytes.
inline constexpr int64_t kIndexTextCap = 65536;  // body of an indexed page
inline constexpr int64_t kResultTextCap = 4000;  // text of a search result
inline constexpr int64_t kChatPageCap = 8000;    // the page read in the chat

// The plain text of html, at most cap bytes (0: no cap) and cut so that it
// stays valid UTF-8 (a character the cap would split is dropped).
std::string Text(std::string_view html, int64_t cap);

}  // namespace brm::index

#endif  // BRM_INDEX_TEXT_H_
