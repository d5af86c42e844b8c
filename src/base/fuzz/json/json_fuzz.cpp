// Fuzzes the reading of JSON documents (settings, state files, answers of
// peers): any bytes must parse or fail, and a parsed document written back
// must parse to an equal value (numbers compare by value: -0.0 is written as
// "-0", which reads back as the integer 0).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  auto v =
      json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v.ok()) return 0;
  for (const std::string& text : {json::Dump(*v), json::DumpIndent(*v)}) {
    auto back = json::Parse(text);
    if (!back.ok() || *back != *v) std::abort();
  }
  return 0;
}
