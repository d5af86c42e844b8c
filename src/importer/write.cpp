#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/html.h"
#include "importer/book.h"
#include "zim/zimwriter/writer.h"

namespace brm::importer {

namespace {

std::string DisplayTitle(const Book& book, size_t i) {
  const Page& p = book.pages[i];
  if (!p.title.empty()) return p.title;
  if (book.pages.size() > 1) return Sprintf("%s, part %d", book.title, i + 1);
  return book.title;
}

// The entry path of every page, then every asset. The contents page owns
// its path: a chapter or file that a book itself calls "contents" would make
// two entries of one path, which no archive can hold, so it moves aside to
// the first free "contents-N".
std::vector<std::string> EntryPaths(const Book& book) {
  std::vector<std::string> paths;
  paths.reserve(book.pages.size() + book.assets.size());
  for (const Page& p : book.pages) paths.push_back(p.path);
  for (const Asset& a : book.assets) paths.push_back(a.path);
  std::set<std::string> taken(paths.begin(), paths.end());
  int n = 1;
  for (std::string& p : paths) {
    if (p != kContentsPath) continue;
    std::string moved;
    do {
      moved = Sprintf("%s-%d", kContentsPath, n++);
    } while (taken.count(moved) > 0);
    taken.insert(moved);
    p = std::move(moved);
  }
  return paths;
}

std::string ContentsHTML(const Book& book,
                         const std::vector<std::string>& paths) {
  std::string out = Sprintf("<h1>%s</h1>", html::EscapeString(book.title));
  if (!book.author.empty()) {
    out += Sprintf("<p>%s</p>", html::EscapeString(book.author));
  }
  out += "<ol>";
  for (size_t i = 0; i < book.pages.size(); ++i) {
    out +=
        Sprintf("<li><a href=\"%s\">%s</a></li>", html::EscapeString(paths[i]),
                html::EscapeString(DisplayTitle(book, i)));
  }
  out += "</ol>";
  return out;
}

}  // namespace

Result<void> WriteBook(Book book, const std::string& path,
                       std::string_view source_name,
                       const std::array<uint8_t, 16>& uuid) {
  const std::vector<std::string> paths = EntryPaths(book);
  std::vector<zimwriter::Item> items;
  items.reserve(book.pages.size() + book.assets.size() + 8);
  for (size_t i = 0; i < book.pages.size(); ++i) {
    std::string title = DisplayTitle(book, i);
    std::string page = WrapPage(title, book.pages[i].html);
    // The items hold the only copy of the book's text from here on.
    std::string().swap(book.pages[i].html);
    items.push_back(zimwriter::Content('C', paths[i], std::move(title),
                                       "text/html", std::move(page)));
  }
  for (size_t i = 0; i < book.assets.size(); ++i) {
    Asset& a = book.assets[i];
    items.push_back(zimwriter::Content('C', paths[book.pages.size() + i], "",
                                       a.mime, std::move(a.data)));
  }
  items.push_back(zimwriter::Content(
      'C', std::string(kContentsPath), book.title + ": contents", "text/html",
      WrapPage(book.title, ContentsHTML(book, paths))));
  items.push_back(zimwriter::Metadata("Title", book.title));
  items.push_back(zimwriter::Metadata("Language", "eng"));
  items.push_back(zimwriter::Metadata(
      "Description", "Imported from " + std::string(source_name)));
  items.push_back(zimwriter::Metadata("Tags", "_category:my-books"));
  {
    zimwriter::Item it;
    it.ns = 'W';
    it.path = "mainPage";
    it.redirect_to = std::string(kContentsPath);
    it.redirect_ns = 'C';
    items.push_back(std::move(it));
  }
  if (!book.author.empty())
    items.push_back(zimwriter::Metadata("Creator", book.author));

  zimwriter::Options options;
  options.compression = 0;
  options.main_page = std::string(kContentsPath);
  options.uuid = uuid;
  // Write goes through "<path>.part" and a rename of its own.
  return zimwriter::Write(path, items, options);
}

}  // namespace brm::importer
