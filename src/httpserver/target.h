// The request target of a request line, taken apart (inside the module).
//
// Two forms are served: the origin form "/path?query" that browsers send,
// and the absolute form "http://host/path?query" that RFC 9112 requires a
// server to take as well. The path stays escaped; it is checked here once,
// so that the router and the handlers can rely on it: every "%" begins a
// two-digit hexadecimal escape, and no byte is NUL, raw or as "%00".
// Pure functions, thread-safe.
#ifndef BRM_HTTPSERVER_TARGET_H_
#define BRM_HTTPSERVER_TARGET_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::httpserver {

struct Target {
  std::string path;       // escaped, begins with "/"
  std::string raw_query;  // without "?"
  std::string host;       // the authority of an absolute form, else ""
};

// Errors read "malformed request target", "invalid URL escape in path" or
// "NUL byte in path".
Result<Target> ParseTarget(std::string_view target);

// Whether s is an HTTP token (RFC 9110): the form of methods and header
// field names.
bool IsToken(std::string_view s);

// The bytes of one escaped path segment with its escapes decoded.
// REQUIRES: the escapes were checked (the path came from ParseTarget).
std::string UnescapeSegment(std::string_view segment);

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_TARGET_H_
