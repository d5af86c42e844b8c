// Snippet: the part of a result's text that shows why it matched.
//
// Pure and thread-safe.
#ifndef BRM_LIBRARY_SNIPPET_H_
#define BRM_LIBRARY_SNIPPET_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brm::library {

inline constexpr size_t kSnippetWidth = 240;

// About width bytes of text around the first occurrence of the first of
// words (lower-case, as index::Words gives them) that occurs in the
// lower-cased text, starting width / 3 bytes before it; the start of the
// text when none occurs. Cut on character boundaries, with "…" where text
// was left out.
std::string Snippet(std::string_view text,
                    const std::vector<std::string>& words,
                    size_t width = kSnippetWidth);

}  // namespace brm::library

#endif  // BRM_LIBRARY_SNIPPET_H_
