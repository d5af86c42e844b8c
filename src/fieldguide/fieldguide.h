// The built-in field guide: the guides the program carries, as a book.
//
// The guides are Markdown files (guides/*.md) with a few drawings
// (guides/img/*.jpg) and one style sheet (guide.css) in the program's
// built-in file tree. Pages lists them for the web pages; Build writes them
// as a ZIM archive of complete HTML pages (each with its pager, its sheet of
// sections, the footer and the style sheet inline), plus an index page, the
// drawings and the metadata; Ensure keeps "brindlemarsh-field-guide.zim" and
// its full-text index current in the data folder at start-up.
//
// The guide version is a digest over everything that goes into the archive
// and is the archive's UUID, so a changed guide, drawing, style sheet or page
// template (or a renderer whose output changed) gives a new archive and,
// because index files are named by UUID, a new index.
//
// Every function has an overload taking the file tree to read, so tests can
// use small guides of their own; the others read Files(), the built-in tree.
//
// Nothing here keeps state: Pages, Version and VersionString may be called
// from any number of threads at once and re-read and re-render the guides at
// every call. Ensure and Build write files and are meant for the start-up
// path of one process; two processes running them on one folder at once are
// not kept apart.
#ifndef BRM_FIELDGUIDE_FIELDGUIDE_H_
#define BRM_FIELDGUIDE_FIELDGUIDE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "embed/embed.h"

namespace brm::fieldguide {

// The archive's file name in the zim folder.
inline constexpr char kArchiveName[] = "brindlemarsh-field-guide.zim";

// One guide.
struct Page {
  // The file's base name without ".md" and without its leading number and
  // hyphen ("01-priorities.md" is "priorities"): the page's path in the
  // archive and the target of the guides' links to each other.
  std::string path;
  // The text after "# " on the first line, trimmed; the base name without
  // ".md" when the first line is no such title line.
  std::string title;
  // The first sentence of the first plain line, without link targets and
  // bold or code marks; not HTML-escaped.
  std::string summary;
  // The whole Markdown source.
  std::string body;

  // The body rendered as an HTML fragment, without the page around it.
  std::string HTML() const;
};

// The guides in file-name order, or the failure to list or read the files.
Result<std::vector<Page>> Pages();
Result<std::vector<Page>> Pages(const embed::Tree& files);

// The 16-byte guide version.
Result<std::array<uint8_t, 16>> Version();
Result<std::array<uint8_t, 16>> Version(const embed::Tree& files);

// The first 4 bytes of Version as 8 lower-case hexadecimal digits, or
// "unknown" when the version cannot be made.
std::string VersionString();
std::string VersionString(const embed::Tree& files);

// Writes the field-guide archive to path, through "<path>.part" and a rename.
// A failed write leaves no ".part" file; a failed rename leaves it.
Result<void> Build(const std::string& path);
Result<void> Build(const embed::Tree& files, const std::string& path);

// Makes sure that zim_dir holds the current guide archive and index_dir its
// index: creates both folders (mode 0755), removes the files of the
// program's earlier names, replaces an archive of another guide version,
// writes a missing one, and builds the index when its file is missing. An
// archive that exists but cannot be opened is left alone and fails every
// time. ctx is handed to the index build.
Result<void> Ensure(const Context& ctx, const std::string& zim_dir,
                    const std::string& index_dir);
Result<void> Ensure(const embed::Tree& files, const Context& ctx,
                    const std::string& zim_dir, const std::string& index_dir);

// The line that reports a failure of Ensure: "field guide: " and the
// error's text, the prefix said once although a failed write already
// carries it.
std::string FailureLine(const Error& e);

}  // namespace brm::fieldguide

#endif  // BRM_FIELDGUIDE_FIELDGUIDE_H_
