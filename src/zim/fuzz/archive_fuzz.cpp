// libFuzzer target: opens the input as an archive and reads everything
// reachable from it. Any crash, leak or sanitizer report is a bug.
//
// Build with clang (the target exists only then), best with -DBRM_SANITIZE=ON,
// and start from the seeds in corpus/: small archives from the test builder
// (new scheme with Zstandard and a listing, version 5 with xz, extended plain
// clusters without a title list) and one from the writer.
//
//   zim_archive_fuzz -max_total_time=300 corpus-copy/ src/zim/fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <string>

#include "zim/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto opened = brm::zim::NewArchive(
      std::make_unique<brm::StringReaderAt>(bytes), static_cast<int64_t>(size));
  if (!opened.ok()) return 0;
  const brm::zim::Archive& a = **opened;
  uint32_t n = a.header().entry_count;
  for (uint32_t i = 0; i < n && i < 32; ++i) {
    auto e = a.EntryAt(i);
    if (!e.ok()) continue;
    (void)a.Content(*e);
    (void)a.Find(e->ns, e->path);
  }
  (void)a.MainPage();
  (void)a.Metadata("Title");
  (void)a.SuggestTitles("a", 5);
  (void)a.Verify();
  return 0;
}
