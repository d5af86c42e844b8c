// Words: the one query tokenizer of the system.
//
// The search, the assistant and the highlighting of search words in pages all
// split a query with Words, so that a word the user typed is the same word
// everywhere: the text lower-cased character by character, cut at every
// character that is neither a Unicode letter nor a decimal digit, empty
// pieces dropped, at most the first kMaxWords words kept (duplicates stay).
// The letter, digit and case rules are those of base/utf8.h.
//
// Pure and thread-safe.
#ifndef BRM_INDEX_WORDS_H_
#define BRM_INDEX_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brm::index {

inline constexpr size_t kMaxWords = 16;

// "How do I purify water? (2 ways)" gives how, do, i, purify, water, 2, ways.
std::vector<std::string> Words(std::string_view text);

}  // namespace brm::index

#endif  // BRM_INDEX_WORDS_H_
