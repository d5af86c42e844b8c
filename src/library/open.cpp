// Opening the library: the listing of the zim folder, book ids and indexes.
#include <dirent.h>

#include <algorithm>
#include <set>

#include "base/error.h"
#include "base/files.h"
#include "base/log.h"
#include "index/index.h"
#include "index/path.h"
#include "library/library.h"
#include "zim/archive.h"

namespace brm::library {
namespace {

// The folder's own path as the base of the listed paths: a trailing "/" is
// dropped, and an empty folder means the current one with bare names.
std::string Join(const std::string& dir, const std::string& name) {
  // No "/" is put in front here: that would turn a bare name into a path at the root.
  if (dir.empty()) return name;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // The loop above stops at one character, so "/" and "//" both arrive here as "/", and the name
  // must not get a second slash.
  if (d == "/") return "/" + name;
  return d + "/" + name;
}

}  // namespace

std::vector<std::string> ListArchives(const std::string& dir) {
  std::vector<std::string> paths;
  // opendir fails on an empty path, so the current folder is named explicitly.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return paths;
  while (const dirent* ent = ::readdir(d)) {
    const std::string_view name = ent->d_name;
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".zim") {
      // Copies the name, because the buffer behind ent may be overwritten by the next readdir.
      paths.push_back(Join(dir, std::string(name)));
    }
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting makes the order of books, and with it the ids given out
  // on a clash, the same at each opening of the same files.
  std::sort(paths.begin(), paths.end());
  return paths;
}

brm::Result<std::shared_ptr<Library>> Open(const std::string& zim_dir,
                                           const std::string& index_dir) {
  std::vector<std::shared_ptr<const library::Book>> books;
  std::set<std::string> taken;
  for (const std::string& path : ListArchives(zim_dir)) {
    auto opened = zim::Open(path);
    if (!opened.ok()) {
      Logf("library: skipping %s: %v", path, opened.error());
      continue;
    }
    auto book = std::make_shared<library::Book>();
    book->archive = std::shared_ptr<zim::Archive>(std::move(opened).value());
    // On a clash the earlier path keeps the plain id and later ones grow: a second "a_b" becomes
    // "a_b_", a third "a_b__".
    std::string id = BaseID(BaseName(path));
    while (taken.count(id) != 0) id += '_';
    // Must come before the move on the next line, which empties id.
    taken.insert(id);
    book->id = std::move(id);
    book->file = path;
    book->title = book->archive->Metadata("Title");
    // Needs book->id, so it has to stay below the id's assignment.
    if (book->title.empty()) book->title = book->id;
    book->language = book->archive->Metadata("Language");
    // The path is made from the opened archive, not from its file name, so the archive must be
    // open first.
    book->index_file = index::Path(index_dir, *book->archive);
    auto idx = index::Open(book->index_file, *book->archive);
    if (idx.ok()) {
      book->index = std::shared_ptr<index::Index>(std::move(idx).value());
    } else if (!Is(idx.error(), ErrNotExist)) {
      Logf("library: index for %s: %v", path, idx.error());
    }
    books.push_back(std::move(book));
  }
  // The constructor is private and open to this friend function only; std::make_shared could not
  // call it.
  return std::shared_ptr<Library>(new Library(std::move(books)));
}

}  // namespace brm::library
