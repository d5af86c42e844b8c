#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace brm::testutil {

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "brm-test-XXXXXX").string();
  // A test without its folder cannot run at all; fail loudly.
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return path_ + "/" + name;
}

}  // namespace brm::testutil
