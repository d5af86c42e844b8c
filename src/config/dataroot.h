// Which folder holds everything the program keeps.
//
// The data folder is the --data value when given, else the first non-empty
// of BRINDLEMARSH_DATA, QUORVANE_DATA, TESSMOOR_DATA and WYNDREL_DATA, else
// the platform's default folder. Only the default folder is ever created
// (Prepare); a folder the user names must exist already. All functions are
// thread-safe; DefaultData() is computed once, on first use.
#ifndef BRM_CONFIG_DATAROOT_H_
#define BRM_CONFIG_DATAROOT_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::config {

// Looks up an environment variable: its value, or empty when unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The name of the platform this build runs on: "linux", "darwin",
// "windows", or another Unix name.
std::string_view Platform();

// The default data folder for platform, from the environment and the home
// folder (empty when unknown):
//   windows: %LOCALAPPDATA%\Brindlemarsh, else
//   <home>\AppData\Local\Brindlemarsh darwin:  <home>/Library/Application
//   Support/Brindlemarsh others:  $XDG_DATA_HOME/brindlemarsh when that is an
//   absolute path, else
//            <home>/.local/share/brindlemarsh
// Paths are joined by the rules of the platform the program runs on.
std::string DefaultDataFor(std::string_view platform, const EnvLookup& env,
                           std::string_view home);

// DefaultDataFor this platform, the process environment and the user's home
// folder. Computed once.
const std::string& DefaultData();

// The data folder for the --data value (empty when not given), used as
// given: no cleaning, no test that it exists.
std::string DataRoot(std::string_view flag);
// The same with another environment (for tests).
std::string DataRoot(std::string_view flag, const EnvLookup& env);

// Creates dir and its missing parents with mode 0700 when dir is exactly
// DefaultData(); any other folder is left alone.
Result<void> Prepare(const std::string& dir);

// The process environment as an EnvLookup.
std::string ProcessEnv(std::string_view name);

}  // namespace brm::config

#endif  // BRM_CONFIG_DATAROOT_H_
