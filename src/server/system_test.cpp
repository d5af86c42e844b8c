/*
 * Checks the free disk space and physical memory calls against what statvfs and sysconf report on
 * the running machine, so no fixed sizes are expected.
 */
#include "server/system.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "base/testing/temp_dir.h"

namespace brm::server {
namespace {

TEST(SystemTest, DiskFreeOfAFolderAndOfNothing) {
  testutil::TempDir tmp;
  int64_t free = DiskFree(tmp.path());
  EXPECT_GT(free, 0);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(tmp.path().c_str(), &st), 0);
  // The space free to this user, not the larger count root may use.
  EXPECT_LE(free, static_cast<int64_t>(st.f_bfree) *
                      static_cast<int64_t>(st.f_frsize));
  EXPECT_EQ(DiskFree(tmp.File("missing/folder")), -1);
  // Cut at the NUL, this path would name the existing temporary folder and yield its free space
  // instead of -1.
  EXPECT_EQ(DiskFree(std::string(tmp.path()) + std::string(1, '\0') + "x"), -1);
}

TEST(SystemTest, PhysicalMemoryIsTheMachines) {
  int64_t pages = ::sysconf(_SC_PHYS_PAGES);
  int64_t page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 when it can't tell, which would make the product below meaningless.
  ASSERT_GT(pages, 0);
  EXPECT_EQ(PhysicalMemory(), pages * page);
}

}  // namespace
}  // namespace brm::server
