// Fuzzes the reading of the catalogue's two documents: any bytes, split at
// the first NUL into the models document and the content document, must give
// a catalogue or an error that begins "catalog: ".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view models = in.substr(0, nul);
  std::string_view content =
      nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto cat = catalog::Parse(models, content);
  if (!cat.ok() && cat.error().text().rfind("catalog: ", 0) != 0) std::abort();
  return 0;
}
