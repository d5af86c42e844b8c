// Test helpers shared by every module's tests.
//
// TempDir: a fresh folder under the system's temporary folder, removed with
// everything in it when the TempDir goes. Not copyable; each test makes its
// own, so tests running in parallel never share a folder.
#ifndef BRM_BASE_TESTING_TEMP_DIR_H_
#define BRM_BASE_TESTING_TEMP_DIR_H_

#include <string>

namespace brm::testutil {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace brm::testutil

#endif  // BRM_BASE_TESTING_TEMP_DIR_H_
