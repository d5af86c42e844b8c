// Fuzzes the Markdown renderer, which imported books reach: any text, deeply
// nested or not, must render without running out of stack or time, and a
// heading's slug must hold only a-z, 0-9 and inner "-".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)markdown::ToHTML(text);
  std::string slug = markdown::Slug(text);
  if (!slug.empty() && (slug.front() == '-' || slug.back() == '-'))
    std::abort();
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      std::abort();
    }
  }
  return 0;
}
