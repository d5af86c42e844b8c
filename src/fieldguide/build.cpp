// Writing the guide as a ZIM archive.
#include <string>
#include <utility>
#include <vector>

#include "base/html.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "zim/zimwriter/writer.h"

namespace brm::fieldguide {
namespace internal {

using zimwriter::Content;

// Turns an assembled Guide into one ZIM archive: the page documents first, then the drawings, a
// generated index page, the metadata and a redirect that makes the index the main page. The guide
// is taken by value because its documents and images are moved out into the item list. pages and
// documents run in parallel, so documents[i] must be the finished HTML of pages[i]. Both Build
// overloads come through here, as does Ensure.
Result<void> WriteArchive(Guide g, const std::string& path) {
  std::string index =
      "<h1>Brindlemarsh Field Guide</h1><p>Core survival information that "
      "works with no connection. Each page lists its sources.</p><ul "
      "class=\"toc\">";
  std::vector<zimwriter::Item> items;
  // The 6 are the index page, four metadata entries and the main-page redirect.
  items.reserve(g.pages.size() + g.images.size() + 6);
  for (size_t i = 0; i < g.pages.size(); ++i) {
    const fieldguide::Page& p = g.pages[i];
    index += "<li><a href=\"" + p.path + "\">" + html::EscapeString(p.title) +
             "</a></li>";
    items.push_back(
        Content('C', p.path, p.title, "text/html", std::move(g.documents[i])));
  }
  index += "</ul>";
  for (zimwriter::Item& img : g.images) items.push_back(std::move(img));

  items.push_back(Content('C', "index", kBookTitle, "text/html",
                          Page(g.style_sheet, kBookTitle, index)));
  items.push_back(zimwriter::Metadata("Title", kBookTitle));
  items.push_back(zimwriter::Metadata("Language", "eng"));
  items.push_back(zimwriter::Metadata(
      "Description",
      "Core survival data: water, food growing, fire, shelter, first aid, "
      "navigation, signalling and radio."));
  items.push_back(zimwriter::Metadata("Creator", "Brindlemarsh"));
  zimwriter::Item main;
  main.ns = 'W';
  main.path = "mainPage";
  main.redirect_to = "index";
  main.redirect_ns = 'C';
  items.push_back(std::move(main));

  zimwriter::Options opts;
  opts.compression = 5;
  opts.main_page = "index";
  // Ensure compares this UUID with the guide version; a different value here would make it replace
  // the archive at each start.
  opts.uuid = g.version;

  return zimwriter::Write(path, items, opts);
}

}  // namespace internal

Result<void> Build(const embed::Tree& files, const std::string& path) {
  BRM_ASSIGN_OR_RETURN(internal::Guide g, internal::Assemble(files));
  return internal::WriteArchive(std::move(g), path);
}

Result<void> Build(const std::string& path) { return Build(Files(), path); }

}  // namespace brm::fieldguide
