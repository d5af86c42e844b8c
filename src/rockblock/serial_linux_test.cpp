/*
 * Runs the Linux serial layer against pseudo-terminals and temporary folders, so no hardware is
 * needed. For the line tests, a Pty gives the slave's name to OpenSerial while the test reads,
 * writes or hangs up on the master side as the modem would. They check the terminal settings,
 * byte-exact transfer in both directions, and how a Stream ends when it is closed or its device
 * goes away. The listing tests lay out plain files under a temporary folder, which is enough
 * because ListPortsIn looks at names and opens no device.
 */
#include "rockblock/serial_linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "base/unique_fd.h"
#include "rockblock/serial.h"

namespace brm::rockblock {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A bare pseudo-terminal: the test plays the device on the master side.
struct Pty {
  // Owns the descriptor; master below is a plain copy of its number for the system calls and must
  // not outlive it.
  UniqueFd master_fd;
  int master = -1;
  std::string slave;
  // If any step fails, slave stays empty, which is how a test can tell that no terminal was
  // available.
  Pty() : master_fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    master = master_fd.get();
    char name[128] = {};
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
        ::ptsname_r(master, name, sizeof name) == 0) {
      slave = name;
    }
  }
  void CloseMaster() {
    master_fd.reset();
    // Clears the copy too, since the closed number could soon belong to another file.
    master = -1;
  }
  // Everything the slave side has written within a short while.
  std::string ReadAvailable(size_t want) {
    std::string out;
    while (out.size() < want) {
      pollfd p{master, POLLIN, 0};
      // The two seconds apply to each wait, not to the whole call. On a timeout the text gathered
      // so far is returned, so a lost byte shows up as a failed comparison and not as a hang.
      if (::poll(&p, 1, 2000) <= 0) break;
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// Every byte value that a terminal's defaults would translate or act on:
// CR, LF, XON, XOFF, NUL, 0xFF, ^C, ^D, ^Z, DEL, ^S within a frame.
const std::string kAwkward("\r\n\x11\x13\x00\xFF\x03\x04\x1A\x7F\r\x0A", 12);

// Returns null after recording the failure, so callers must check the result before using it.
std::shared_ptr<Stream> MustOpen(const std::string& device) {
  Result<std::shared_ptr<Stream>> s = OpenSerial(device);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text());
  return s.ok() ? *s : nullptr;
}

// A Read may return only part of what was sent, hence the loop. It blocks if fewer than n bytes
// ever arrive, and may return more than n, as each Read takes up to 64.
std::string ReadExactly(Stream& s, size_t n) {
  std::string out;
  char buf[64];
  while (out.size() < n) {
    Result<size_t> got = s.Read(buf, sizeof buf);
    if (!got.ok()) break;
    out.append(buf, *got);
  }
  return out;
}

TEST(OpenSerialTest, SetsARawLineAt19200EightNOne) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  std::shared_ptr<Stream> s = MustOpen(pty.slave);
  ASSERT_TRUE(s);
  // A second descriptor on the same terminal sees its settings.
  Result<UniqueFd> fd = OpenFile(pty.slave, O_RDWR | O_NOCTTY);
  // Stream gives no access to its descriptor, so the settings are read through this one. It is
  // opened while the stream is still open, because the settings belong to the terminal and not to
  // a descriptor.
  ASSERT_TRUE(fd.ok());
  termios t{};
  ASSERT_EQ(::tcgetattr(fd->get(), &t), 0);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(::cfgetospeed(&t), speed_t{B19200});
  s->Close();
}

TEST(OpenSerialTest, PassesEveryByteThroughUnchangedBothWays) {
  Pty pty;
  std::shared_ptr<Stream> s = MustOpen(pty.slave);
  ASSERT_TRUE(s);
  // Written after MustOpen on purpose: OpenSerial flushes the line, so earlier bytes would be
  // lost.
  ASSERT_EQ(::write(pty.master, kAwkward.data(), kAwkward.size()),
            static_cast<ssize_t>(kAwkward.size()));
  EXPECT_EQ(ReadExactly(*s, kAwkward.size()), kAwkward);
  ASSERT_TRUE(s->Write(kAwkward).ok());
  EXPECT_EQ(pty.ReadAvailable(kAwkward.size()), kAwkward);
  s->Close();
}

TEST(OpenSerialTest, CloseWakesABlockedRead) {
  Pty pty;
  std::shared_ptr<Stream> s = MustOpen(pty.slave);
  ASSERT_TRUE(s);
  // Starts as a success, so the error checked below can only have come from the Read.
  Result<size_t> got = size_t{0};
  std::thread reader([&] {
    char buf[16];
    got = s->Read(buf, sizeof buf);
  });
  // Whether or not the reader has blocked yet, Close must end its read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s->Close();
  // Joining first makes it sound to look at got, which the reader thread writes without a lock.
  reader.join();
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().text(), HasSubstr("closed"));
  // A closed stream refuses new calls before they touch the descriptor.
  EXPECT_FALSE(s->Write("AT\r").ok());
  s->Close();  // a second close is harmless
}

TEST(OpenSerialTest, ReadFailsWhenTheDeviceGoesAway) {
  Pty pty;
  std::shared_ptr<Stream> s = MustOpen(pty.slave);
  ASSERT_TRUE(s);
  // Closing the master hangs up the slave. The poll in Read reports that as ready, and the read
  // that follows then turns it into an error.
  pty.CloseMaster();
  char buf[16];
  EXPECT_FALSE(s->Read(buf, sizeof buf).ok());
  EXPECT_FALSE(s->Write("AT\r").ok());
  s->Close();
}

TEST(OpenSerialTest, RefusesWhatIsNoTerminal) {
  testutil::TempDir dir;
  // Here the open itself fails, so the error must still be recognisable as a missing file and name
  // the path.
  Result<std::shared_ptr<Stream>> missing = OpenSerial(dir.File("ttyUSB9"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_THAT(missing.error().text(), HasSubstr(dir.File("ttyUSB9")));
  ASSERT_TRUE(WriteFileAtomic(dir.File("plain"), "x").ok());
  // A regular file opens without trouble and is turned down only when its terminal settings are
  // asked for.
  Result<std::shared_ptr<Stream>> plain = OpenSerial(dir.File("plain"));
  ASSERT_FALSE(plain.ok());
  EXPECT_THAT(plain.error().text(), HasSubstr(dir.File("plain")));
}

// The names that must be left out include "ttyUSB" with no digits and "ttyUSBx" with a letter.
// ttyACM0 comes before the ttyUSB names because prefixes compare first, and 2 comes before 10
// because the digits then compare as numbers.
TEST(ListPortsTest, ListsStableNamesThenUsbSerialDevicesInNaturalOrder) {
  testutil::TempDir dir;
  // Creates the parent folders first, as two of the files go inside them.
  ASSERT_TRUE(MakeDirs(dir.File("serial/by-id"), 0755).ok());
  for (const char* name :
       {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSB", "ttyUSBx", "tty",
        "null", "serial/by-id/usb-FTDI_B", "serial/by-id/usb-FTDI_A"}) {
    ASSERT_TRUE(WriteFileAtomic(dir.File(name), "").ok()) << name;
  }
  Result<std::vector<std::string>> ports = ListPortsIn(dir.path());
  ASSERT_TRUE(ports.ok());
  EXPECT_THAT(*ports, ElementsAre(dir.File("serial/by-id/usb-FTDI_A"),
                                  dir.File("serial/by-id/usb-FTDI_B"),
                                  dir.File("ttyACM0"), dir.File("ttyUSB2"),
                                  dir.File("ttyUSB10")));
}

// Covers a folder that has no serial/by-id inside and one that does not exist itself; both give an
// empty list, not an error.
TEST(ListPortsTest, NoDevicesListNothing) {
  testutil::TempDir dir;
  Result<std::vector<std::string>> ports = ListPortsIn(dir.path());
  ASSERT_TRUE(ports.ok());
  EXPECT_THAT(*ports, IsEmpty());
  Result<std::vector<std::string>> none = ListPortsIn(dir.File("missing"));
  ASSERT_TRUE(none.ok());
  EXPECT_THAT(*none, IsEmpty());
}

}  // namespace
}  // namespace brm::rockblock
