// The book record that every reader fills, and the pieces that turn it into
// an archive: page wrapping, titles found in HTML, file-name slugs, the
// plain-text escape for the Markdown renderer, and the archive write itself.
//
// A Book owns its pages and assets outright (plain values). All functions
// here are pure apart from WriteBook, which writes one file; all are safe to
// call from any thread.
#ifndef BRM_IMPORTER_BOOK_H_
#define BRM_IMPORTER_BOOK_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::importer {

// One HTML section of a book.
struct Page {
  std::string path;   // the entry's path in the content namespace
  std::string title;  // may be empty: the book's title stands in
  std::string html;   // a whole document or a fragment
};

// One non-HTML file carried along (images, style sheets, fonts).
struct Asset {
  std::string path;
  std::string mime;
  std::string data;
};

struct Book {
  std::string title;  // may be empty until Import fills it
  std::string author;
  std::vector<Page> pages;  // reading order
  std::vector<Asset> assets;
};

// The path of the contents page that WriteBook adds.
inline constexpr std::string_view kContentsPath = "contents";

// A book of one untitled page at the path "text".
Book Single(std::string html);

// A whole HTML5 document for one page: the body of html (or all of it), the
// escaped title and the reading style.
std::string WrapPage(std::string_view title, std::string_view html);

// The inner text of the first title or h1 element, tags removed, references
// decoded, trimmed and cut to 200 bytes of valid UTF-8; empty when none.
std::string HtmlTitle(std::string_view html);

// The title's form for file names: lower case, runs outside a-z and 0-9 as
// one "-", trimmed, at most 40 bytes; "book" when nothing is left.
std::string Slug(std::string_view title);

// Plain text made safe for the Markdown renderer: a line that would start a
// heading, quote, table, list or numbered item gets a zero-width space in
// front. Every line of the result ends with "\n".
std::string EscapeMarkdown(std::string_view text);

// Writes the book as a ZIM archive at path (through "<path>.part"), with a
// contents page as main page and the metadata of an imported book.
// source_name is the base name shown in the description. The book is taken
// whole so that its pages and files are released as they become entries:
// a large book is held once, not twice, while the archive is made.
Result<void> WriteBook(Book book, const std::string& path,
                       std::string_view source_name,
                       const std::array<uint8_t, 16>& uuid);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_BOOK_H_
