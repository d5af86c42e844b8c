#include "aprs/tcp_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "aprs/errors.h"
#include "aprs/testing/loopback.h"

namespace brm::aprs {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using testing::Listener;
using testing::ReadSome;
using testing::RecordingEvents;

constexpr char kHostPort[] =
    "Give the TNC as host:port, such as 127.0.0.1:8001.";
constexpr char kLocalOnly[] =
    "Brindlemarsh talks to a TNC on this computer or your own network only.";

TEST(CheckHost, AcceptsLocalAndPrivateAddressesOnly) {
  const char* ok[] = {
      "127.0.0.1:8001",    "localhost:8001",   "LOCALHOST:8001",
      "192.168.1.20:8001", "10.0.0.5:8001",    "172.16.0.1:8001",
      "169.254.1.1:8001",  "[::1]:8001",       "[fe80::1]:8001",
      "[fd00::1]:8001",    " 127.0.0.1:8001 ", "[::ffff:192.168.0.9]:8001"};
  for (const char* a : ok) EXPECT_TRUE(CheckHost(a).ok()) << a;
  struct Case {
    const char* address;
    const char* error;
  };
  const Case bad[] = {
      {"8.8.8.8:8001", kLocalOnly},
      {"172.32.0.1:8001", kLocalOnly},
      {"tnc.example:8001", kLocalOnly},
      {":8001", kLocalOnly},
      {"0.0.0.0:8001", kLocalOnly},
      {"[::ffff:8.8.8.8]:8001", kLocalOnly},
      {"[fe80::1%eth0]:8001", kLocalOnly},
      {"127.0.0.1", kHostPort},
      {"127.0.0.1:", kHostPort},
      {"::1:8001", kHostPort},
      {"   ", kHostPort},
  };
  for (const Case& c : bad) {
    Result<void> r = CheckHost(c.address);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_TRUE(IsInputError(r.error())) << c.address;
    EXPECT_EQ(r.error().text(), c.error) << c.address;
  }
}

TEST(TCPLink, ConnectRefusesABadAddressAndStartsNothing) {
  std::atomic<int> dials = 0;
  TCPLink link(
      [&](const Context&,
          std::string_view) -> Result<std::unique_ptr<TCPConn>> {
        ++dials;
        return Error("refused");
      },
      [](const Context&, nanoseconds) { return false; });
  RecordingEvents ev;
  link.SetEvents(&ev);
  Result<void> r = link.Connect("8.8.8.8:8001");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), kLocalOnly);
  EXPECT_EQ(dials, 0);
  EXPECT_TRUE(ev.log().empty());
}

TEST(TCPLink, ScanOffersTheDefaultTNCOnlyWhenTurnedOn) {
  auto link = NewTCPLink();
  ASSERT_TRUE(link->Scan(true).ok());  // no events yet: nothing to report to
  RecordingEvents ev;
  link->SetEvents(&ev);
  ASSERT_TRUE(link->Scan(false).ok());
  EXPECT_TRUE(ev.log().empty());
  ASSERT_TRUE(link->Scan(true).ok());
  EXPECT_EQ(ev.log(), std::vector<std::string>{
                          "found:127.0.0.1:8001 KISS TCP on this computer "
                          "(127.0.0.1:8001)"});
}

TEST(TCPLink, WriteWithoutConnectionIsNoTNC) {
  auto link = NewTCPLink();
  Result<void> r = link->Write("x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNoTNC));
  EXPECT_EQ(r.error().text(), "No TNC connected.");
}

// Dials that keep failing are retried after 10, 20, 40 and then every 60 s,
// each failure reported with the address and the cause.
TEST(TCPLink, FailedDialsBackOffTo60Seconds) {
  Mutex mu;
  std::vector<nanoseconds> delays;
  TCPLink link(
      [](const Context&, std::string_view) -> Result<std::unique_ptr<TCPConn>> {
        return Error("connection refused");
      },
      [&](const Context& ctx, nanoseconds d) {
        {
          MutexLock lock(&mu);
          delays.push_back(d);
          if (delays.size() < 6) return true;
        }
        ctx.Wait();
        return false;
      });
  RecordingEvents ev;
  link.SetEvents(&ev);
  ASSERT_TRUE(link.Connect(" 127.0.0.1:8001 ").ok());
  ASSERT_TRUE(ev.WaitCount(6));
  ASSERT_TRUE(link.Disconnect().ok());
  ASSERT_TRUE(ev.WaitCount(7));
  std::vector<std::string> log = ev.log();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(log[i], "disconnected:TNC at 127.0.0.1:8001: connection refused");
  }
  EXPECT_EQ(log[6], "disconnected:");
  MutexLock lock(&mu);
  const std::vector<nanoseconds> want = {seconds(10), seconds(20), seconds(40),
                                         seconds(60), seconds(60), seconds(60)};
  EXPECT_EQ(delays, want);
}

// A link with the real dialer whose waits are recorded and skipped.
struct RealLink {
  RealLink() {
    link = std::make_unique<TCPLink>(
        [this](const Context& ctx, std::string_view a) {
          ++dials;
          return DialTCP(ctx, a, kDialTimeout);
        },
        [this](const Context& ctx, nanoseconds d) {
          {
            MutexLock lock(&mu);
            waits.push_back(d);
          }
          // Waits for real but briefly, so a redial is seen.
          return !ctx.WaitFor(milliseconds(50));
        });
    link->SetEvents(&ev);
  }
  // Connects to tnc and waits until the link reports it connected; the
  // TNC's side of the connection.
  UniqueFd ConnectTo(Listener& tnc) {
    EXPECT_TRUE(link->Connect(tnc.address()).ok());
    UniqueFd fd = tnc.Accept();
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(ev.WaitCount(1));
    return fd;
  }
  std::vector<nanoseconds> Waits() {
    MutexLock lock(&mu);
    return waits;
  }
  RecordingEvents ev;
  std::atomic<int> dials = 0;
  Mutex mu;
  std::vector<nanoseconds> waits GUARDED_BY(mu);
  std::unique_ptr<TCPLink> link;  // last: joined before the rest goes
};

TEST(TCPLink, CarriesBytesBothWaysAndRedialsAfterTheTNCCloses) {
  Listener tnc;
  RealLink r;
  UniqueFd fd = r.ConnectTo(tnc);
  EXPECT_EQ(r.ev.log()[0], "connected");

  const std::string frame = "\xC0\x00hello\xC0";
  ASSERT_TRUE(r.link->Write(frame).ok());
  EXPECT_EQ(ReadSome(fd.get(), frame.size()), frame);

  ASSERT_EQ(::send(fd.get(), "abc", 3, 0), 3);
  ASSERT_TRUE(r.ev.WaitCount(2));
  EXPECT_EQ(r.ev.log()[1], "bytes:abc");

  fd.reset();  // the TNC goes away
  ASSERT_TRUE(r.ev.WaitCount(3));
  EXPECT_EQ(r.ev.log()[2], "disconnected:TNC at " + tnc.address() + ": EOF");
  // The first redial after a lost connection comes after 10 s, and it
  // connects again.
  UniqueFd again = tnc.Accept();
  ASSERT_TRUE(again.valid());
  ASSERT_TRUE(r.ev.WaitCount(4));
  EXPECT_EQ(r.ev.log()[3], "connected");
  ASSERT_FALSE(r.Waits().empty());
  EXPECT_EQ(r.Waits()[0], seconds(10));
  again.reset();
}

TEST(TCPLink, NoTNCListeningReportsTheRefusal) {
  uint16_t port = testing::FreePort();
  RealLink r;
  std::string address = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(r.link->Connect(address).ok());
  ASSERT_TRUE(r.ev.WaitCount(1));
  EXPECT_EQ(r.ev.log()[0],
            "disconnected:TNC at " + address + ": connection refused");
}

// Disconnect wakes the blocked read at once, reports an empty reason, and
// no redial follows.
TEST(TCPLink, DisconnectEndsTheTaskWithoutARedial) {
  Listener tnc;
  RealLink r;
  UniqueFd fd = r.ConnectTo(tnc);
  ASSERT_TRUE(r.link->Disconnect().ok());
  ASSERT_TRUE(r.ev.WaitCount(2, seconds(5)));
  EXPECT_EQ(r.ev.log()[1], "disconnected:");
  EXPECT_EQ(ReadSome(fd.get(), 1), "");  // the TNC sees the connection end
  EXPECT_TRUE(r.link->Write("x").error().Is(ErrNoTNC));
  r.link.reset();  // joins the task
  EXPECT_EQ(r.dials, 1);
  EXPECT_EQ(r.ev.log().size(), 2u);
  fd.reset();
}

// A second Connect closes the first connection, and the replaced task never
// reports over the new one.
TEST(TCPLink, AReplacedTaskReportsNothing) {
  Listener first, second;
  RealLink r;
  UniqueFd a = r.ConnectTo(first);
  ASSERT_TRUE(r.link->Connect(second.address()).ok());
  UniqueFd b = second.Accept();
  ASSERT_TRUE(b.valid());
  EXPECT_EQ(ReadSome(a.get(), 1), "");  // the replaced connection was closed
  ASSERT_TRUE(r.ev.WaitCount(2));
  ASSERT_EQ(::send(b.get(), "new", 3, 0), 3);
  ASSERT_TRUE(r.ev.WaitCount(3));
  EXPECT_EQ(r.ev.log(),
            (std::vector<std::string>{"connected", "connected", "bytes:new"}));
  r.link.reset();  // joins both tasks: only the newest reports its end
  EXPECT_EQ(r.ev.log(),
            (std::vector<std::string>{"connected", "connected", "bytes:new",
                                      "disconnected:"}));
  a.reset();
  b.reset();
}

// Connections past a full listen queue hang in the handshake: the dial
// then ends with its time-out, or at once when its context ends.
TEST(DialTCP, EndsAtItsTimeOutOrWhenCancelled) {
  Listener tnc(0);
  std::vector<std::unique_ptr<TCPConn>> filler;
  // Fill the accept queue; the next handshake cannot complete.
  for (int i = 0; i < 4; ++i) {
    auto c = DialTCP(Context::Background(), tnc.address(), milliseconds(300));
    if (!c.ok()) break;
    filler.push_back(std::move(*c));
  }
  auto start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<TCPConn>> timed =
      DialTCP(Context::Background(), tnc.address(), milliseconds(300));
  if (timed.ok()) GTEST_SKIP() << "this kernel completes every handshake";
  EXPECT_EQ(timed.error().text(), "connection timed out");

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stop([&end = cancel] {
    std::this_thread::sleep_for(milliseconds(100));
    end();
  });
  start = std::chrono::steady_clock::now();
  Result<std::unique_ptr<TCPConn>> cancelled =
      DialTCP(ctx, tnc.address(), seconds(30));
  stop.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(cancelled.error().Is(ErrCanceled));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
}

}  // namespace
}  // namespace brm::aprs
