// The macOS login keychain, reached through its command-line tool
// /usr/bin/security. Only a macOS build has it (keychain_darwin.cpp is
// compiled there alone); on every other platform the key store keeps its
// keys in files.
#ifndef BRM_ONLINE_KEYCHAIN_H_
#define BRM_ONLINE_KEYCHAIN_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::online {

// Runs /usr/bin/security with args under a limit of 10 s of its own (not
// tied to any request), input (when not empty) as its standard input; gives
// its standard output (standard error is discarded). A failed start, an
// exit status other than 0 and the limit are errors. Defined on macOS only.
Result<std::string> RunSecurity(std::string_view input,
                                const std::vector<std::string>& args);

}  // namespace brm::online

#endif  // BRM_ONLINE_KEYCHAIN_H_
