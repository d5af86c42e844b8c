// Lexical path joining and cleaning for slash-separated paths: file paths on
// this platform, entry paths stored in an archive, URL paths.
//
// CleanPath gives the shortest path that names the same place by text
// alone: repeated slashes fold to one, "." elements go, and each ".." takes
// away the element before it ("a//b/../c" is "a/c"). A ".." that has nothing
// before it stays in a relative path ("../a") and goes at the root ("/..",
// "/"). The file system is never asked, so symbolic links are not followed.
//
// Pure functions, safe from any thread.
#ifndef BRM_BASE_PATH_H_
#define BRM_BASE_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace brm {

// The cleaned path: no trailing slash (but the root "/"), "." for a path
// that cleans to nothing, the empty one included.
std::string CleanPath(std::string_view path);

// The elements joined with "/" and cleaned. Empty elements are skipped; the
// result is empty when every element is.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// True iff path begins at the root.
bool IsAbsPath(std::string_view path);

}  // namespace brm

#endif  // BRM_BASE_PATH_H_
