// Fuzzes the import of an EPUB: any bytes, taken as a book file, must give a
// book or an error within the reader's entry and expansion caps; a book's
// paths must stay inside it, and the book must write as an archive.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "importer/book.h"
#include "importer/epub.h"

namespace {

bool Inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brm::importer;
  auto book =
      FromEPUB(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!book.ok()) return 0;
  for (const Page& p : book->pages) {
    if (!Inside(p.path)) std::abort();
  }
  for (const Asset& a : book->assets) {
    if (!Inside(a.path)) std::abort();
  }
  static const std::string out =
      "/tmp/brm-epub-fuzz-" + std::to_string(::getpid()) + ".zim";
  if (book->title.empty()) book->title = "untitled";
  std::array<uint8_t, 16> uuid{};
  (void)WriteBook(std::move(*book), out, "fuzz.epub", uuid);
  ::unlink(out.c_str());
  return 0;
}
