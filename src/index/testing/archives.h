// Small archives for the tests of the index and the library: written with
// the real ZIM writer into a temporary folder and opened with the reader.
// Test-only; not thread-safe.
#ifndef BRM_INDEX_TESTING_ARCHIVES_H_
#define BRM_INDEX_TESTING_ARCHIVES_H_

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/temp_dir.h"
#include "httpclient/testing/certs.h"
#include "zim/archive.h"
#include "zim/zimwriter/writer.h"

namespace brm::index::testing {

using testutil::TempDir;

inline zimwriter::Item Page(std::string path, std::string title,
                            std::string html, std::string mime = "text/html") {
  return zimwriter::Content('C', std::move(path), std::move(title),
                            std::move(mime), std::move(html));
}

inline zimwriter::Item Meta(std::string name, std::string value) {
  return zimwriter::Metadata(std::move(name), std::move(value));
}

inline zimwriter::Item Redirect(std::string path, std::string title,
                                std::string to) {
  zimwriter::Item it;
  it.ns = 'C';
  it.path = std::move(path);
  it.title = std::move(title);
  it.redirect_to = std::move(to);
  return it;
}

inline std::array<uint8_t, 16> Uuid(uint8_t seed) {
  std::array<uint8_t, 16> u{};
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed + i);
  return u;
}

// Writes the archive to path and opens it; fails the test on error.
inline std::shared_ptr<zim::Archive> WriteArchive(
    const std::string& path, const std::vector<zimwriter::Item>& items,
    zimwriter::Options options = {}) {
  auto w = zimwriter::Write(path, items, options);
  if (!w.ok()) {
    ADD_FAILURE() << "write " << path << ": " << w.error().text();
    return nullptr;
  }
  auto a = zim::Open(path);
  if (!a.ok()) {
    ADD_FAILURE() << "open " << path << ": " << a.error().text();
    return nullptr;
  }
  return std::shared_ptr<zim::Archive>(std::move(a).value());
}

// The entry number of C/<path> (or A/<path> in an old-scheme archive).
inline uint32_t EntryNumber(const zim::Archive& a, const std::string& path) {
  auto e = a.Find(a.ContentNamespace(), path);
  EXPECT_TRUE(e.ok()) << path;
  return e.ok() ? e->index : ~uint32_t{0};
}

}  // namespace brm::index::testing

#endif  // BRM_INDEX_TESTING_ARCHIVES_H_
