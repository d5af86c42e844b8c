// Fuzzes the reading of an article for the index and the snippets: any
// bytes, taken as HTML, must give valid UTF-8 text within the cap, and the
// words of any text must be non-empty valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "index/text.h"
#include "index/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm;
  std::string_view html(reinterpret_cast<const char*>(data), size);
  for (int64_t cap : {index::kResultTextCap, int64_t{0}}) {
    std::string text = index::Text(html, cap);
    if (cap > 0 && static_cast<int64_t>(text.size()) > cap) std::abort();
    if (!utf8::Valid(text)) std::abort();
  }
  for (const std::string& w : index::Words(html)) {
    if (w.empty() || !utf8::Valid(w)) std::abort();
  }
  return 0;
}
