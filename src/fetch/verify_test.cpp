/*
 * Runs VerifyFile and Install on real files in a temporary folder. The fixture describes one good
 * file in pack_, and each test writes good, altered or missing data beside the target folder and
 * checks the result, the exact error text and which files remain. The folder must exist before
 * Install runs, so SetUp makes it. Error texts are compared whole, so rewording a message in
 * either function breaks these tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/digest.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "fetch/download.h"
#include "httpclient/testing/certs.h"

namespace brm::fetch {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;

std::string Sha(std::string_view data) { return Sha256Hex(data).value(); }

class VerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3 << 20 is 3145728 and the ending adds 7, so pack_.size is 3145735.
    content_ = std::string(3 << 20, 'a') + "the end";  // several reads
    pack_.file = "book.zim";
    pack_.size = static_cast<int64_t>(content_.size());
    pack_.sha256 = Sha(content_);
    fs::create_directory(Folder());
  }

  std::string Write(const std::string& name, std::string_view data) {
    std::string path = dir_.File(name);
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(data.data(), data.size());
    return path;
  }
  std::string Folder() const { return dir_.File("zim"); }

  testutil::TempDir dir_;
  std::string content_;
  catalog::Pack pack_;
};

TEST_F(VerifyTest, AcceptsOnlyTheRightSizeAndDigest) {
  EXPECT_TRUE(VerifyFile(Write("ok", content_), pack_).ok());

  std::string changed = content_;
  // Flipping one bit keeps the size, so the failure can only come from the digest.
  changed[changed.size() / 2] ^= 1;
  std::string path = Write("changed", changed);
  auto r = VerifyFile(path, pack_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "fetch: " + path + ": SHA-256 mismatch: the file did not match");
  EXPECT_TRUE(Is(r.error(), ErrMismatch));

  // One byte fewer, 3145734, must be reported as a size error, not a digest error.
  path = Write("short", content_.substr(1));
  r = VerifyFile(path, pack_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "fetch: " + path + " is " +
                                  std::to_string(pack_.size - 1) +
                                  " bytes, want " + std::to_string(pack_.size) +
                                  ": the file did not match");
  EXPECT_TRUE(Is(r.error(), ErrMismatch));

  path = dir_.File("missing");
  r = VerifyFile(path, pack_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "open " + path + ": no such file or directory");
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_FALSE(Is(r.error(), ErrMismatch));

  // Opening a folder read-only works; the error comes from the first read, hence "read" and not
  // "open".
  r = VerifyFile(Folder(), pack_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "read " + Folder() + ": is a directory");
}

TEST_F(VerifyTest, InstallMovesAGoodFileIntoTheFolder) {
  std::string dl = Write("book.zim.dl", content_);
  auto r = Install(dl, Folder(), pack_);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, Folder() + "/book.zim");
  EXPECT_TRUE(fs::exists(*r));
  EXPECT_FALSE(fs::exists(dl));
}

TEST_F(VerifyTest, InstallDeletesAFileThatFailsTheCheck) {
  std::string dl = dir_.File("book.zim.dl");
  // The second case has the right length, so it gets past the size check and reaches the digest
  // check.
  struct Case {
    const char* name;
    std::string data;
    std::string want;
  } cases[] = {
      {"wrong size", "tiny",
       "fetch: " + dl + " is 4 bytes, want " + std::to_string(pack_.size) +
           ": the file did not match; deleted"},
      {"wrong digest", std::string(content_.size(), 'b'),
       "fetch: " + dl + ": SHA-256 mismatch: the file did not match; deleted"},
  };
  for (const Case& c : cases) {
    // Written anew for each case, because the Install before it deleted the file.
    Write("book.zim.dl", c.data);
    auto r = Install(dl, Folder(), pack_);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(Is(r.error(), ErrMismatch)) << c.name;
    EXPECT_FALSE(fs::exists(dl)) << c.name;
    EXPECT_FALSE(fs::exists(Folder() + "/book.zim")) << c.name;
  }

  // A file that was never there takes the same failure path, so its text also ends in "; deleted".
  auto missing = Install(dir_.File("never.dl"), Folder(), pack_);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().text(),
              EndsWith("no such file or directory; deleted"));
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST_F(VerifyTest, InstallRefusesABadNameAndLeavesTheFile) {
  std::string dl = Write("book.zim.dl", content_);
  for (const char* name : {"../book.zim", "a/b", ""}) {
    pack_.file = name;
    auto r = Install(dl, Folder(), pack_);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), "fetch: bad file name " + Quote(name));
    EXPECT_TRUE(fs::exists(dl)) << name;
  }
  // This is where "../book.zim" would have landed, one level above Folder().
  EXPECT_FALSE(fs::exists(dir_.File("book.zim")));
}

TEST_F(VerifyTest, InstallDoesNotMakeTheFolder) {
  std::string dl = Write("book.zim.dl", content_);
  auto r = Install(dl, dir_.File("nowhere"), pack_);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("rename "));
  EXPECT_TRUE(fs::exists(dl));  // verified, so kept for another try
}

}  // namespace
}  // namespace brm::fetch
