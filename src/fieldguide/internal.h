// The steps behind the field guide's public functions, declared for the
// module's own files and its tests. Everything here is pure apart from
// reading the given file tree, and thread-safe.
#ifndef BRM_FIELDGUIDE_INTERNAL_H_
#define BRM_FIELDGUIDE_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "embed/embed.h"
#include "fieldguide/fieldguide.h"
#include "zim/zimwriter/writer.h"

namespace brm::fieldguide::internal {

// Where the content lies in the tree.
inline constexpr char kGuidePattern[] = "guides/*.md";
inline constexpr char kImagePattern[] = "guides/img/*.jpg";
inline constexpr char kStyleSheet[] = "guide.css";

inline constexpr char kBookTitle[] = "Brindlemarsh Field Guide";

// The guide read from the file at name (a tree path) with text as its bytes.
fieldguide::Page ParsePage(std::string_view name, std::string_view text);

// The first sentence of the first plain line of a guide: a line that is not
// blank and does not begin with a heading, quote, table, list or number.
std::string Summary(std::string_view text);

// A heading's text without "**" and "`" marks.
std::string StripMarks(std::string_view heading);

// The inner HTML of page i: its body, its pager to the pages before and
// after it, and the sheet of its "## " sections when it has any.
// REQUIRES: i < pages.size().
std::string Render(const std::vector<fieldguide::Page>& pages, size_t i);

// The complete HTML document of one page of the book.
std::string Page(std::string_view style_sheet, std::string_view title,
                 std::string_view inner_html);

// The drawings as archive items ("img/<name>", image/jpeg), in name order.
Result<std::vector<zimwriter::Item>> Images(const embed::Tree& files);

// Everything the archive is made of, and the version digested from it.
struct Guide {
  std::vector<fieldguide::Page> pages;
  std::string_view style_sheet;        // views the tree's bytes
  std::vector<std::string> documents;  // Page(...) of each page, in order
  std::vector<zimwriter::Item> images;
  std::array<uint8_t, 16> version{};
};

// Reads and renders the whole guide once.
Result<Guide> Assemble(const embed::Tree& files);

// Writes the assembled guide as the archive at path, through "<path>.part"
// and a rename.
Result<void> WriteArchive(Guide g, const std::string& path);

}  // namespace brm::fieldguide::internal

#endif  // BRM_FIELDGUIDE_INTERNAL_H_
