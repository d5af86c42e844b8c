#include "fetch/disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/testing/temp_dir.h"

namespace brm::fetch {
namespace {

// The text of Rename's result, run as an unprivileged user: root may open
// any folder, so only another user can meet one it cannot sync.
std::string RenameAsNobody(const std::string& from, const std::string& to) {
  if (::geteuid() != 0) {
    Result<void> r = Rename(from, to);
    return r.ok() ? "ok" : r.error().text();
  }
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = "could not become nobody";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      Result<void> r = Rename(from, to);
      text = r.ok() ? "ok" : r.error().text();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// A folder one may write into but not read (mode 0333) takes the new name,
// yet cannot be opened to sync it: the download must not be reported kept.
TEST(RenameTest, AFolderThatCannotBeSyncedIsAnError) {
  testutil::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string from = dir.File("pack.zim.part");
  std::ofstream(from) << "bytes";
  ASSERT_EQ(::chmod(from.c_str(), 0666), 0);
  const std::string sealed = dir.File("sealed");
  ASSERT_EQ(::mkdir(sealed.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sealed.c_str(), 0333), 0);
  const std::string to = sealed + "/pack.zim";

  EXPECT_EQ(RenameAsNobody(from, to), "open " + sealed + ": permission denied");
  EXPECT_TRUE(Exists(to));
  EXPECT_FALSE(Exists(from));
  ::chmod(sealed.c_str(), 0755);

  // An ordinary folder syncs.
  std::ofstream(from) << "bytes";
  EXPECT_TRUE(Rename(from, dir.File("pack.zim")).ok());
  EXPECT_TRUE(Exists(dir.File("pack.zim")));
}

}  // namespace
}  // namespace brm::fetch
