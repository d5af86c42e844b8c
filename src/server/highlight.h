// Marking the words of a query in a title or snippet of the search page.
//
// The text is cut into runs of letters and digits (words) and runs of
// everything else; a word whose lower-case form is one of the query's
// words (index::Words, the tokenizer that the search itself uses) is
// wrapped in <mark>, so only whole words are marked and the text keeps its
// case. Every run is HTML-escaped, so the result is safe markup whatever
// the text holds. Pure and thread-safe.
#ifndef BRM_SERVER_HIGHLIGHT_H_
#define BRM_SERVER_HIGHLIGHT_H_

#include <string>
#include <string_view>

namespace brm::server {

// text as markup with the query's words marked.
std::string Highlight(std::string_view text, std::string_view query);

}  // namespace brm::server

#endif  // BRM_SERVER_HIGHLIGHT_H_
