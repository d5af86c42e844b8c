// Test helpers: the shared temporary folder, file writes, and
// reading an imported archive back through the zim reader. Header-only.
#ifndef BRM_IMPORTER_TESTING_HELPERS_H_
#define BRM_IMPORTER_TESTING_HELPERS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "httpclient/testing/certs.h"
#include "zim/archive.h"

namespace brm::importer::testing {

using testutil::TempDir;

// The fatal assertion returns from this helper only, so the calling test runs on after a failed
// write unless it checks for that itself. Existing content at path is replaced.
inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

// Directory iteration has no specified order, so the names are sorted to let tests compare them
// with a fixed list. Subfolders are listed by name but not entered.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns null after recording a failure when the archive cannot be opened, so callers check
// before dereferencing. A failed Verify also fails the test, but the archive is still returned.
inline std::unique_ptr<zim::Archive> OpenArchive(const std::string& path) {
  auto a = zim::Open(path);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
  if (!a.ok()) return nullptr;
  EXPECT_TRUE((*a)->Verify().ok());
  return std::move(a).value();
}

// The content of ns/path, or "<missing>".
inline std::string EntryText(const zim::Archive& a, char ns,
                             const std::string& path) {
  auto e = a.Find(ns, path);
  if (!e.ok()) return "<missing>";
  auto c = a.Content(*e);
  // An entry that is found but whose content cannot be read gets its own marker, distinct from an
  // absent one.
  if (!c.ok()) return "<unreadable>";
  return c->str();
}

// An entry with an empty title gives "", so it stays distinguishable from an absent entry.
inline std::string EntryTitle(const zim::Archive& a, char ns,
                              const std::string& path) {
  auto e = a.Find(ns, path);
  return e.ok() ? e->title : "<missing>";
}

inline std::string EntryMime(const zim::Archive& a, char ns,
                             const std::string& path) {
  auto e = a.Find(ns, path);
  return e.ok() ? e->mime : "<missing>";
}

}  // namespace brm::importer::testing

#endif  // BRM_IMPORTER_TESTING_HELPERS_H_
