// Path joining by the platform's rules (the separator is chosen at compile
// time), with the result cleaned: repeated separators, "." elements and
// resolvable ".." elements removed, no trailing separator. Pure functions.
#ifndef BRM_CONFIG_PATHS_H_
#define BRM_CONFIG_PATHS_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace brm::config {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The cleaned path; "." for an empty one.
std::string CleanPath(std::string_view path);
// The non-empty elements joined with kPathSeparator and cleaned; empty when
// every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);
bool IsAbsPath(std::string_view path);

}  // namespace brm::config

#endif  // BRM_CONFIG_PATHS_H_
