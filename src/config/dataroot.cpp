/*
 * Settles the data folder by falling through three sources: the flag, four environment variables,
 * then the platform default. DefaultData() keeps its answer for the life of the process, so later
 * changes to the environment do not move it, and Prepare() compares against that same string to
 * decide whether it may create the folder.
 */
#include "config/dataroot.h"

#include <cstdlib>

#include "base/files.h"
#include "base/path.h"

namespace brm::config {

std::string_view Platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unix";
#endif
}

// getenv needs a terminated string, which a string_view does not promise, hence the copy. Unset
// and empty look the same to callers.
std::string ProcessEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

std::string DefaultDataFor(std::string_view platform, const EnvLookup& env,
                           std::string_view home) {
  if (platform == "windows") {
    std::string local = env("LOCALAPPDATA");
    if (!local.empty()) return JoinPath({local, "Brindlemarsh"});
    return JoinPath({home, "AppData", "Local", "Brindlemarsh"});
  }
  if (platform == "darwin") {
    return JoinPath({home, "Library", "Application Support", "Brindlemarsh"});
  }
  // A relative XDG_DATA_HOME counts as unset; the folder would otherwise depend on the working
  // directory.
  std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty() && IsAbsPath(xdg)) return JoinPath({xdg, "brindlemarsh"});
  return JoinPath({home, ".local", "share", "brindlemarsh"});
}

namespace {

std::string HomeDir() {
#ifdef _WIN32
  return ProcessEnv("USERPROFILE");
#else
  return ProcessEnv("HOME");
#endif
}

}  // namespace

const std::string& DefaultData() {
  static const std::string dir =
      DefaultDataFor(Platform(), ProcessEnv, HomeDir());
  return dir;
}

std::string DataRoot(std::string_view flag) {
  return DataRoot(flag, ProcessEnv);
}

std::string DataRoot(std::string_view flag, const EnvLookup& env) {
  if (!flag.empty()) return std::string(flag);
  for (std::string_view name : {"BRINDLEMARSH_DATA", "QUORVANE_DATA",
                                "TESSMOOR_DATA", "WYNDREL_DATA"}) {
    std::string v = env(name);
    if (!v.empty()) return v;
  }
  return DefaultData();
}

Result<void> Prepare(const std::string& dir) {
  // The comparison is by text: the default path with a final slash added is not recognised, and
  // nothing is made.
  if (dir != DefaultData()) return Ok();
  return MakeDirs(dir, 0700);
}

}  // namespace brm::config
