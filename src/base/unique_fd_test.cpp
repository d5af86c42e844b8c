/*
 * Exercises UniqueFd on real descriptors, asking the kernel whether each one is still open after a
 * move, release, reset or close. Also checks the error texts of Close and OpenFile.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"

namespace brm {
namespace {

// F_GETFD fails on a closed number. The answer holds only while nothing else in the process reuses
// that number.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, OwnsUntilDestroyedResetOrReleased) {
  Result<Pipe> p = MakePipe();
  ASSERT_TRUE(p.ok()) << p.error().text();
  const int r = p->read.get(), w = p->write.get();
  EXPECT_TRUE(::fcntl(r, F_GETFD) & FD_CLOEXEC);
  {
    UniqueFd moved = std::move(p->read);
    EXPECT_FALSE(p->read.valid());
    EXPECT_TRUE(IsOpen(r));
  }
  EXPECT_FALSE(IsOpen(r));

  // After release the test owns the descriptor, until owner takes it below.
  int kept = p->write.release();
  EXPECT_EQ(kept, w);
  EXPECT_FALSE(p->write.valid());
  EXPECT_TRUE(IsOpen(w));

  UniqueFd owner(kept);
  int other = ::dup(kept);
  owner.reset(other);
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_TRUE(IsOpen(other));
  UniqueFd second(::dup(other));
  const int second_fd = second.get();
  // Move assignment must close the descriptor owner held before, as reset does.
  owner = std::move(second);
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(owner.get(), second_fd);
}

TEST(UniqueFdTest, CloseReportsTheFailure) {
  testutil::TempDir dir;
  const std::string path = dir.File("f");
  Result<UniqueFd> fd = OpenFile(path, O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(fd.ok()) << fd.error().text();
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fd->Close(path).ok());
  EXPECT_FALSE(fd->valid());
  EXPECT_TRUE(fd->Close(path).ok());  // nothing left to close

  // A descriptor closed behind the owner's back fails its close.
  UniqueFd stale(::dup(2));
  ::close(stale.get());
  // Close gives up the number even on failure, so the destructor does not close it a second time.
  Result<void> r = stale.Close(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "close " + path + ": bad file descriptor");
  EXPECT_FALSE(stale.valid());

  Result<UniqueFd> missing = OpenFile(dir.File("none"), O_RDONLY);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().text(),
            "open " + dir.File("none") + ": no such file or directory");
}

}  // namespace
}  // namespace brm
