/*
 * Matches a whole map name against a pattern compiled once, and refuses "assets".
 */
#include "server/mapname.h"

#include <re2/re2.h>

namespace brm::server {

bool ValidMapName(std::string_view name) {
  static const RE2* pattern = new RE2("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,99}$");
  return name != "assets" && RE2::FullMatch(name, *pattern);
}

}  // namespace brm::server
