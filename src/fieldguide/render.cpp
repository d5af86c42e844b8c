// One guide as a page of the book: the rendered body, the pager through the
// guides, the sheet of sections, and the document around them.
#include <string>
#include <string_view>
#include <vector>

#include "base/html.h"
#include "base/strings.h"
#include "fieldguide/internal.h"
#include "markdown/markdown.h"

namespace brm::fieldguide::internal {
namespace {

// The "## " sections of a body, in order, as written after the marks.
std::vector<std::string> Sections(std::string_view body) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = TrimSpace(body.substr(start, end - start));
    if (line.substr(0, 3) == "## ") {
      out.emplace_back(TrimSpace(line.substr(3)));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

void AppendPagerLink(std::string& out, const char* cls, const char* word,
                     const fieldguide::Page& to) {
  out += "<a class=\"";
  out += cls;
  out += "\" href=\"";
  out += to.path;
  out += "\"><span>";
  out += word;
  out += "</span><b>";
  out += html::EscapeString(to.title);
  out += "</b></a>";
}

// The floating button that opens the sheet; the icon is decoration only.
constexpr std::string_view kContentsButton =
    "<a class=\"toc-fab\" href=\"#on-this-page\">"
    "<svg viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "
    "aria-hidden=\"true\"><path d=\"M4 6h16M4 12h16M4 18h16\"/></svg>"
    "On this page</a>";

}  // namespace

std::string Render(const std::vector<fieldguide::Page>& pages, size_t i) {
  const fieldguide::Page& page = pages[i];
  std::string out = markdown::ToHTML(page.body);

  out += "<nav class=\"pager\" aria-label=\"More guides\">";
  if (i > 0) AppendPagerLink(out, "prev", "Previous", pages[i - 1]);
  if (i + 1 < pages.size()) AppendPagerLink(out, "next", "Next", pages[i + 1]);
  out += "</nav>";

  std::vector<std::string> sections = Sections(page.body);
  if (!sections.empty()) {
    out += kContentsButton;
    out +=
        "<div class=\"toc-sheet\" id=\"on-this-page\" role=\"dialog\" "
        "aria-label=\"On this page\"><a class=\"toc-close\" "
        "href=\"#close\">Close</a><h2>On this page</h2><ul>";
    for (const std::string& s : sections) {
      // The anchor must be the id the renderer gave the heading, which is
      // made from the text with its marks.
      out += "<li><a href=\"#";
      out += markdown::Slug(s);
      out += "\">";
      out += html::EscapeString(StripMarks(s));
      out += "</a></li>";
    }
    out += "</ul></div>";
  }
  return out;
}

std::string Page(std::string_view style_sheet, std::string_view title,
                 std::string_view inner_html) {
  std::string out =
      "<!doctype html><html lang=\"en\" class=\"brm-guide\"><head>"
      "<meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\"><title>";
  out += html::EscapeString(title);
  out += "</title><style>";
  out += style_sheet;
  out += "</style></head><body>";
  out +=
      "<nav class=\"guide-nav\"><a href=\"index\">Brindlemarsh Field "
      "Guide</a></nav><main>";
  out += inner_html;
  out +=
      "<footer>Brindlemarsh Field Guide. General information, not "
      "professional advice. Get trained, and follow local "
      "laws.</footer></main></body></html>";
  return out;
}

}  // namespace brm::fieldguide::internal
