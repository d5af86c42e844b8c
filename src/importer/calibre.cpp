/*
 * Imports books in formats that need Calibre by converting them to EPUB with its ebook-convert
 * program and handing the result to ImportSource. FromCalibre finds the program, makes a private
 * work folder, runs the conversion under a time limit and reads the EPUB into memory. The folder
 * lives as long as the WorkDir object, so it is removed on every return, after a failure as well
 * as after the import.
 */
#include "importer/calibre.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/format.h"
#include "base/process.h"
#include "importer/source.h"

extern char** environ;

namespace brm::importer {

namespace {

// Removes the work folder, whatever way the conversion ends.
class WorkDir {
 public:
  static Result<WorkDir> Make() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made at the root of the file
    // system.
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string tmpl = base + "/brindlemarsh-import-XXXXXX";
    // mkdtemp writes the final name over the six X's, so it needs a writable string, and tmpl
    // holds the real path afterwards. Only the owner can enter the folder.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return Error::PathError("mkdir", tmpl, errno);
    }
    return WorkDir(tmpl);
  }
  WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from string need not be empty. Were the path left in it, the destructor of the old
    // object would delete the folder the new one owns.
    other.path_.clear();
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    if (path_.empty()) return;
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do; a folder that cannot be removed is left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

bool HasEnv(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    // The "=" has to follow the name directly, so "DISPLAY_X=1" does not count as DISPLAY.
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
        e[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

// The program's own environment, with what Calibre's Qt needs to run
// without a display and, as root, without Chromium's sandbox.
std::vector<std::string> ConverterEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    env.push_back(*e);
  // A display or platform the user has already set is kept as it is.
  if (!HasEnv(env, "DISPLAY") && !HasEnv(env, "WAYLAND_DISPLAY") &&
      !HasEnv(env, "QT_QPA_PLATFORM")) {
    env.push_back("QT_QPA_PLATFORM=offscreen");
  }
  if (::geteuid() == 0 && !HasEnv(env, "QTWEBENGINE_CHROMIUM_FLAGS")) {
    env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox");
  }
  return env;
}

}  // namespace

std::vector<std::string> CalibrePaths() {
#if defined(_WIN32)
  return {"C:\\Program Files\\Calibre2\\ebook-convert.exe",
          "C:\\Program Files (x86)\\Calibre2\\ebook-convert.exe"};
#elif defined(__APPLE__)
  return {"/Applications/calibre.app/Contents/MacOS/ebook-convert",
          "/opt/homebrew/bin/ebook-convert", "/usr/local/bin/ebook-convert"};
#else
  return {"/usr/bin/ebook-convert", "/usr/local/bin/ebook-convert",
          "/opt/calibre/ebook-convert"};
#endif
}

std::string FindCalibre(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    struct stat st;
    // Directories often pass the X_OK test too, so the file type is checked as well. stat follows
    // links, so a link to the program is accepted. The first match in the list wins.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(p.c_str(), X_OK) == 0) {
      return p;
    }
  }
  return "";
}

Result<Imported> FromCalibre(const std::string& path,
                             const std::array<uint8_t, 32>& digest,
                             const std::string& zim_dir,
                             const Options& options) {
  const std::string exe = FindCalibre(options.calibre_paths);
  if (exe.empty()) {
    return Error(
        "MOBI and AZW3 books need Calibre (https://calibre-ebook.com) to "
        "convert them; install it, or convert the book to EPUB first");
  }
  const std::string name = BaseName(path);
  // Must stay in scope until the EPUB has been read, since its destructor deletes the file.
  BRM_ASSIGN_OR_RETURN(WorkDir work, WorkDir::Make());
  std::error_code ec;
  // An absolute path starts with "/", so a book named like an option, such as "-x.mobi", is still
  // taken as a file.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) {
    return Error::FromErrno(Sprintf("abs %s: %s", path, ErrnoText(ec.value())),
                            ec.value());
  }
  const std::string epub = work.path() + "/book.epub";

  RunOptions convert;
  // ebook-convert chooses the output format by the extension of its second path, so the name has
  // to end in ".epub".
  convert.spawn.argv = {exe, abs.string(), epub};
  convert.spawn.env = ConverterEnv();
  convert.limit = options.convert_limit;
  convert.output_cap = kConverterOutputCap;
  Result<RunResult> run = RunProcess(Context::Background(), convert);
  if (!run.ok()) {
    return Errorf("Calibre could not convert %s: %v", name, run.error());
  }
  // Tested before the exit status, so that a conversion stopped by the limit is reported as too
  // slow and not as a failed one.
  if (run->end == RunResult::End::kTimedOut) {
    return Errorf("Calibre took longer than %s to convert %s",
                  options.convert_limit, name);
  }
  if (!run->Succeeded()) {
    // Searched only after a failure: a conversion that succeeds may print the word without being
    // refused.
    if (run->output.find("DRM") != std::string::npos) {
      return Error("this book is DRM-protected and cannot be imported");
    }
    return Errorf("Calibre could not convert %s: %v", name,
                  DescribeWaitStatus(run->wait_status));
  }

  // The size limit applies here to the converted EPUB, which can be larger than the book it came
  // from.
  Result<std::string> data = ReadBookFile(epub, options.max_file_bytes);
  if (!data.ok()) return Errorf("%s: %w", name, data.error());
  // The converted book is shown and named as the file the user gave:
  // Calibre stamps every EPUB with a fresh identifier and time, so a name
  // from the EPUB's bytes would add the same book again on each import.
  Source src;
  src.name = name;
  // Describes the bytes in data, while name keeps the extension of the user's file.
  src.ext = ".epub";
  src.data = std::move(data).value();
  src.digest = digest;
  return ImportSource(src, zim_dir, options);
}

}  // namespace brm::importer
