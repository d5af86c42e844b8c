// Keeping the guide archive and its index current in the data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/files.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"
#include "index/build.h"
#include "index/path.h"
#include "zim/archive.h"

namespace brm::fieldguide {
namespace {

// The archive's names in earlier releases of the program; an old copy
// would show as a second guide in the library.
constexpr const char* kEarlierNames[] = {
    "quorvane-field-guide.zim",
    "tessmoor-field-guide.zim",
    "wyndrel-field-guide.zim",
};

bool Missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Closes the archive on every way out; a close failure changes nothing.
struct CloseOnExit {
  zim::Archive* archive;
  ~CloseOnExit() { (void)archive->Close(); }
};

}  // namespace

std::string FailureLine(const Error& e) {
  constexpr std::string_view kPrefix = "field guide: ";
  const std::string& text = e.text();
  if (text.rfind(kPrefix, 0) == 0) return text;
  return std::string(kPrefix) + text;
}

Result<void> Ensure(const embed::Tree& files, const Context& ctx,
                    const std::string& zim_dir, const std::string& index_dir) {
  BRM_RETURN_IF_ERROR(MakeDirs(zim_dir, 0755));
  BRM_RETURN_IF_ERROR(MakeDirs(index_dir, 0755));
  // One assembly serves both the version check and a build.
  BRM_ASSIGN_OR_RETURN(internal::Guide guide, internal::Assemble(files));

  for (const char* name : kEarlierNames) {
    ::unlink((zim_dir + "/" + name).c_str());
  }

  const std::string path = zim_dir + "/" + kArchiveName;
  if (auto old = zim::Open(path); old.ok()) {
    bool current = (*old)->header().uuid == guide.version;
    (void)(*old)->Close();
    if (!current && ::unlink(path.c_str()) != 0) {
      return Error::PathError("remove", path, errno);
    }
  }

  // An archive that exists but does not open is left for the user to look
  // at; opening it below reports why it is unusable.
  if (Missing(path)) {
    if (auto built = internal::WriteArchive(std::move(guide), path);
        !built.ok()) {
      return Error("field guide: " + built.error().text(), built.error());
    }
  }

  BRM_ASSIGN_OR_RETURN(std::unique_ptr<zim::Archive> archive, zim::Open(path));
  CloseOnExit closer{archive.get()};

  const std::string index_path = index::Path(index_dir, *archive);
  struct stat st;
  if (::stat(index_path.c_str(), &st) != 0) {
    return index::Build(ctx, *archive, index_path);
  }
  return Ok();
}

Result<void> Ensure(const Context& ctx, const std::string& zim_dir,
                    const std::string& index_dir) {
  return Ensure(Files(), ctx, zim_dir, index_dir);
}

}  // namespace brm::fieldguide
