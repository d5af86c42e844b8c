// The system's own small Markdown dialect, rendered to an HTML fragment.
//
// The dialect is line based: figures, headings with ids, tables with header
// rows and numeric ("mono") cells, blockquotes and the four callouts (Quick,
// Danger, Caution, Tip), bullet and numbered lists with nesting, paragraphs,
// and inline code, links, strong and emphasis. Everything else is text: raw
// HTML is escaped, and links with a scheme other than http or https become
// their text. Imported books reach this renderer too, so nesting is bounded:
// past a fixed depth the rest of a block renders as plain text.
//
// ToHTML and Slug keep no state and are safe to call from any thread.
#ifndef BRM_MARKDOWN_MARKDOWN_H_
#define BRM_MARKDOWN_MARKDOWN_H_

#include <string>
#include <string_view>

namespace brm::markdown {

// Renders Markdown text to an HTML fragment. Never fails.
std::string ToHTML(std::string_view text);

// Lower-cases text, turns every run of characters other than a-z and 0-9
// into "-" and trims "-" from both ends: the id of a heading.
std::string Slug(std::string_view text);

// How deeply quotes, callouts and lists may nest before the rest of a block
// is shown as text.
inline constexpr int kMaxNesting = 16;

}  // namespace brm::markdown

#endif  // BRM_MARKDOWN_MARKDOWN_H_
