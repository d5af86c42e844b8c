// Fuzzes the reading of satellite element sets: any text, taken as a
// downloaded TLE file, must give element sets or an error.
#include <cstdint>
#include <string_view>

#include "satpass/tle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)satpass::ParseTLEs(text);
  (void)satpass::ParseImplied(text.substr(0, 8));
  return 0;
}
