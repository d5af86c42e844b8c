#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "base/file_faults.h"
#include "base/testing/file_faults.h"
#include "base/unique_fd.h"

namespace brm {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brm-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  static mode_t Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteMakesPrivateFolderAndFile) {
  std::string path = dir_ + "/aprs/aprs.json";
  ASSERT_TRUE(WriteFileAtomic(path, "{}\n").ok());
  EXPECT_EQ(*ReadFile(path), "{}\n");
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(dir_ + "/aprs"), 0700u);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "second").ok());
  EXPECT_EQ(*ReadFile(path), "second");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesOldFile) {
  std::string path = dir_ + "/state.json";
  ASSERT_TRUE(WriteFileAtomic(path, "old").ok());
  // A folder in the way of the temporary file makes the write fail.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
  auto r = WriteFileAtomic(path, "new");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(*ReadFile(path), "old");
}

TEST_F(FilesTest, PartFileCommitsOrDisappears) {
  std::string path = dir_ + "/book.zim";
  {
    auto part = PartFile::Create(path);
    ASSERT_TRUE(part.ok());
    ASSERT_TRUE(part->Write("half").ok());
  }  // no Commit: removed
  EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  {
    auto part = PartFile::Create(path);
    ASSERT_TRUE(part->Write("whole").ok());
    ASSERT_TRUE(part->Commit().ok());
  }
  EXPECT_EQ(*ReadFile(path), "whole");
  EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
}

TEST_F(FilesTest, PartFileResumesWhenKept) {
  std::string path = dir_ + "/pack.zim";
  {
    auto part = PartFile::Create(path);
    ASSERT_TRUE(part->Write("abc").ok());
    part->Keep();
  }
  auto part = PartFile::Create(path, 0644, /*truncate=*/false);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->initial_size(), 3);
  ASSERT_TRUE(part->Write("def").ok());
  ASSERT_TRUE(part->Commit().ok());
  EXPECT_EQ(*ReadFile(path), "abcdef");
}

TEST_F(FilesTest, ConcurrentWritersNeverInterleave) {
  std::string path = dir_ + "/shared.json";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      std::string body(100000, static_cast<char>('a' + i));
      for (int j = 0; j < 5; ++j) ASSERT_TRUE(WriteFileAtomic(path, body).ok());
    });
  }
  for (auto& t : threads) t.join();
  std::string got = *ReadFile(path);
  ASSERT_EQ(got.size(), 100000u);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
}

TEST_F(FilesTest, FileLockExcludesASecondHolder) {
  std::string path = dir_ + "/index.db.part";
  auto first = FileLock::Try(path);
  ASSERT_TRUE(first.ok());
  // flock locks belong to the open file description, so a second open in
  // this process conflicts just as another process would.
  auto second = FileLock::Try(path);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), ErrExist));
  { FileLock released = std::move(*first); }
  EXPECT_TRUE(FileLock::Try(path).ok());
}

TEST_F(FilesTest, FaultHookCountsMatchingOperationsAndFiresOnce) {
  const std::string a = dir_ + "/a.json", b = dir_ + "/b.json";
  {
    // Writes to b do not count towards the fault armed for a.
    file_faults::ScopedFault f(
        {file_faults::Op::kWrite, 2, ENOSPC, false, "a.json"});
    ASSERT_TRUE(WriteFileAtomic(b, "b").ok());
    ASSERT_TRUE(WriteFileAtomic(a, "first").ok());
    EXPECT_FALSE(file_faults::Fired());
    Result<void> second = WriteFileAtomic(a, "second");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().Errno(), ENOSPC);
    EXPECT_EQ(second.error().text(),
              "write " + a + ".tmp: no space left on device");
    EXPECT_TRUE(file_faults::Fired());
    // Fired once: the next write goes through.
    EXPECT_TRUE(WriteFileAtomic(a, "third").ok());
  }
  EXPECT_EQ(*ReadFile(a), "third");
  EXPECT_TRUE(WriteFileAtomic(a, "unarmed").ok());
}

TEST_F(FilesTest, ShortWriteThenFullDiskKeepsWhatWasWrittenOut) {
  UniqueFd fd(::open((dir_ + "/raw").c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_TRUE(fd.valid());
  file_faults::ScopedFault f({file_faults::Op::kWrite, 1, ENOSPC, true, ""});
  Result<void> r = WriteAll(fd.get(), "0123456789", dir_ + "/raw");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Errno(), ENOSPC);
  // Half went out before the disk was full, as a real short write leaves it.
  EXPECT_EQ(*ReadFile(dir_ + "/raw"), "01234");
}

// Every injected write, sync and rename failure of a state-file write leaves
// the old file or the new one, and the error names the file.
TEST_F(FilesTest, AtomicWriteUnderEveryFaultLeavesOldOrNew) {
  const std::string path = dir_ + "/state/contacts.json";
  const std::string old_text(70000, 'o'), new_text(90000, 'n');
  testutil::FaultSweep sweep("contacts.json");
  sweep.Setup([&] { ASSERT_TRUE(WriteFileAtomic(path, old_text).ok()); });
  int fired = sweep.Run([&] { return WriteFileAtomic(path, new_text); },
                        [&](const Result<void>& r) {
                          EXPECT_FALSE(r.ok());
                          testutil::ExpectOldOrNew(path, old_text, new_text);
                          testutil::ExpectNamesFile(r, path);
                        });
  EXPECT_GE(fired, 4);  // at least one write, short write, sync and rename
}

TEST_F(FilesTest, PartFileUnderEveryFaultLeavesNoTornArchive) {
  const std::string path = dir_ + "/book.zim";
  testutil::FaultSweep sweep("book.zim");
  sweep.Setup([&] { ::unlink(path.c_str()); });
  sweep.Run(
      [&]() -> Result<void> {
        BRM_ASSIGN_OR_RETURN(PartFile part, PartFile::Create(path));
        BRM_RETURN_IF_ERROR(part.Write(std::string(50000, 'z')));
        return part.Commit();
      },
      [&](const Result<void>& r) {
        EXPECT_FALSE(r.ok());
        testutil::ExpectOldOrNew(path, std::nullopt, std::string(50000, 'z'));
        testutil::ExpectNamesFile(r, path);
        // Only a failed rename may leave the part file, as its name says.
        if (r.error().text().rfind("rename", 0) != 0) {
          EXPECT_FALSE(Exists(path + ".part"));
        }
      });
}

TEST_F(FilesTest, MakeDirsRefusesAFileInTheWay) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/f", "x").ok());
  EXPECT_FALSE(MakeDirs(dir_ + "/f/sub", 0755).ok());
  ASSERT_TRUE(MakeDirs(dir_ + "/a/b/c", 0755).ok());
  EXPECT_EQ(
      Mode(dir_ + "/a/b"), 0755u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

}  // namespace
}  // namespace brm

namespace brm {
namespace {

// Two processes rewriting one state file at once: every result read back is
// one writer's whole file, never a mix.
TEST(FilesProcessTest, WritersInTwoProcessesNeverMix) {
  char tmpl[] = "/tmp/brm-files-proc-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/contacts.json";
  pid_t child = fork();
  if (child == 0) {
    std::string body(200000, 'c');
    for (int i = 0; i < 40; ++i) {
      if (!WriteFileAtomic(path, body).ok()) _exit(1);
    }
    _exit(0);
  }
  std::string body(100000, 'p');
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(WriteFileAtomic(path, body).ok());
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string got = *ReadFile(path);
  ASSERT_TRUE(got.size() == 100000 || got.size() == 200000) << got.size();
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

}  // namespace
}  // namespace brm
