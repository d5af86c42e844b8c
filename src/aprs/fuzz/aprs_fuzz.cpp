// libFuzzer target for everything that reads bytes from the radio: the KISS
// stream, AX.25 frames and APRS packets (as frames and as monitor lines).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aprs/fuzz/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brm::aprs::fuzz::RunPipeline(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
