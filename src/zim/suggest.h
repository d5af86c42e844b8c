// Case variants of a title query (internal to the archive reader; exposed
// for its tests). Pure functions; thread-safe.
#ifndef BRM_ZIM_SUGGEST_H_
#define BRM_ZIM_SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace brm::zim {

// s with its first character upper-cased; s unchanged when that character is
// not valid UTF-8 (or is U+FFFD).
std::string UpperFirst(std::string_view s);

// Up to four distinct prefixes to look for, in order: q as typed, q with an
// upper-case first character, q in title case, q in lower case.
std::vector<std::string> CaseVariants(std::string_view q);

}  // namespace brm::zim

#endif  // BRM_ZIM_SUGGEST_H_
