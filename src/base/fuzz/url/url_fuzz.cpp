// Fuzzes the reading of addresses: any text, taken as a URL, a request
// target, a query or host and port, must parse or fail, and a parsed URL
// written back must parse again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = ParseURL(text); u.ok()) {
    if (!ParseURL(u->String()).ok()) std::abort();
  }
  (void)ParseRequestURI(text);
  (void)ParseQuery(text);
  (void)SplitHostPort(text);
  if (auto p = PathUnescape(text); p.ok()) {
    auto back = PathUnescape(PathEscape(*p));
    if (!back.ok() || *back != *p) std::abort();
  }
  if (auto q = QueryUnescape(text); q.ok()) {
    auto back = QueryUnescape(QueryEscape(*q));
    if (!back.ok() || *back != *q) std::abort();
  }
  return 0;
}
