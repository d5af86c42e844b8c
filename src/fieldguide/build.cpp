// Writing the guide as a ZIM archive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/html.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "zim/zimwriter/writer.h"

namespace brm::fieldguide {
namespace {

using zimwriter::Content;

}  // namespace

Result<void> Build(const embed::Tree& files, const std::string& path) {
  BRM_ASSIGN_OR_RETURN(internal::Guide g, internal::Assemble(files));

  std::string index =
      "<h1>Brindlemarsh Field Guide</h1><p>Core survival information that "
      "works with no connection. Each page lists its sources.</p><ul "
      "class=\"toc\">";
  std::vector<zimwriter::Item> items;
  items.reserve(g.pages.size() + g.images.size() + 6);
  for (size_t i = 0; i < g.pages.size(); ++i) {
    const Page& p = g.pages[i];
    index += "<li><a href=\"" + p.path + "\">" + html::EscapeString(p.title) +
             "</a></li>";
    items.push_back(
        Content('C', p.path, p.title, "text/html", std::move(g.documents[i])));
  }
  index += "</ul>";
  for (zimwriter::Item& img : g.images) items.push_back(std::move(img));

  items.push_back(
      Content('C', "index", internal::kBookTitle, "text/html",
              internal::Page(g.style_sheet, internal::kBookTitle, index)));
  items.push_back(
      Content('M', "Title", "", "text/plain", internal::kBookTitle));
  items.push_back(Content('M', "Language", "", "text/plain", "eng"));
  items.push_back(Content('M', "Description", "", "text/plain",
                          "Core survival data: water, food growing, fire, "
                          "shelter, first aid, navigation, signalling and "
                          "radio."));
  items.push_back(Content('M', "Creator", "", "text/plain", "Brindlemarsh"));
  zimwriter::Item main;
  main.ns = 'W';
  main.path = "mainPage";
  main.redirect_to = "index";
  main.redirect_ns = 'C';
  items.push_back(std::move(main));

  zimwriter::Options opts;
  opts.compression = 5;
  opts.main_page = "index";
  opts.uuid = g.version;

  // A reader must never see a half-written archive under the real name.
  const std::string part = path + ".part";
  Result<void> written = zimwriter::Write(part, items, opts);
  if (!written.ok()) {
    std::remove(part.c_str());
    return written.error();
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    int err = errno;
    return Error::FromErrno(
        "rename " + part + " " + path + ": " + std::strerror(err), err);
  }
  return Ok();
}

Result<void> Build(const std::string& path) { return Build(Files(), path); }

}  // namespace brm::fieldguide
