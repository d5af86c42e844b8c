/*
 * Splits a request target into host, escaped path and raw query, and offers two helpers for tokens
 * and escapes. ParseTarget() strips scheme and authority when the target does not begin with "/",
 * cuts the rest at the first "?", and stores the path only after CheckPath() has accepted it.
 * UnescapeSegment() decodes pieces of such a path later, with the same HexValue().
 */
#include "httpserver/target.h"

#include "base/strings.h"

namespace brm::httpserver {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<void> CheckPath(std::string_view path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\0') return Error("NUL byte in path");
    if (path[i] != '%') continue;
    // Both digits must lie inside the path: in "/%2" the "%" is at 1 and the size is 3, so 1 + 2
    // >= 3 fails it.
    if (i + 2 >= path.size()) {
      return Error("invalid URL escape in path");
    }
    int hi = HexValue(path[i + 1]);
    int lo = HexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return Error("invalid URL escape in path");
    if (hi == 0 && lo == 0) return Error("NUL byte in path");
    i += 2;
  }
  return Ok();
}

}  // namespace

Result<Target> ParseTarget(std::string_view target) {
  Target t;
  std::string_view rest = target;
  if (rest.empty()) return Error("malformed request target");
  if (rest.front() != '/') {
    size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos) {
      return Error("malformed request target");
    }
    std::string_view scheme = rest.substr(0, scheme_end);
    if (!EqualFoldAscii(scheme, "http") && !EqualFoldAscii(scheme, "https")) {
      return Error("malformed request target");
    }
    rest = rest.substr(scheme_end + 3);
    size_t end = rest.find_first_of("/?");
    t.host = std::string(rest.substr(0, end));
    if (t.host.empty() || t.host.find('@') != std::string::npos) {
      return Error("malformed request target");
    }
    rest =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  size_t q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  if (q != std::string_view::npos)
    t.raw_query = std::string(rest.substr(q + 1));
  if (path.empty()) path = "/";
  if (path.front() != '/') return Error("malformed request target");
  BRM_RETURN_IF_ERROR(CheckPath(path));
  t.path = std::string(path);
  return t;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Decodes in one pass and never rescans its output, so "%2520" becomes "%20", not a space. "%2F"
// yields a "/", so split the path into segments before calling this.
std::string UnescapeSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() &&
        HexValue(segment[i + 1]) >= 0 && HexValue(segment[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(segment[i + 1]) * 16 +
                               HexValue(segment[i + 2]));
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

}  // namespace brm::httpserver
