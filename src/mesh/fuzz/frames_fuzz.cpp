// libFuzzer target for everything that reads the mesh radio's frames: the
// frame decoders, and a MeshCore client fed the input as the radio's
// answers and pushes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mesh/fuzz/pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brm::mesh::fuzz::RunPipeline(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
