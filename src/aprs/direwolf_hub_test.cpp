// The hub against direwolf as its TNC over KISS TCP: what the hub sends is
// what direwolf puts on the air, and what direwolf hears reaches the
// station table, the message list and the acknowledgements.
#include <gtest/gtest.h>

#include <thread>

#include "aprs/hub.h"
#include "aprs/tcp_link.h"
#include "aprs/testing/direwolf.h"
#include "aprs/testing/fakes.h"
#include "aprs/testing/hub_fixture.h"
#include "base/testing/temp_dir.h"

namespace brm::aprs {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Polls cond for up to 20 s.
template <typename Cond>
bool Eventually(Cond cond) {
  auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  // Tries once more after the deadline, in case cond came true during the last sleep.
  return cond();
}

class DirewolfHub : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so machines without direwolf do not
    // fail.
    if (!testing::DirewolfTNC::Installed()) {
      GTEST_SKIP() << "direwolf and gen_packets are not installed";
    }
    ASSERT_TRUE(tnc_.Start()) << tnc_.Output();
  }
  // Must stay declared before tnc_, which is built from its path; members are destroyed in reverse
  // order, so the folder also outlives the TNC.
  brm::testutil::TempDir tmp_;
  testing::DirewolfTNC tnc_{tmp_.path()};
};

TEST_F(DirewolfHub, SendsThroughAndHearsFromARealTNC) {
  testing::FakeClock clock;
  auto link = NewTCPLink();
  // Taken before the move below empties link. The link exists before the hub, so its event
  // receiver can only be set afterwards, through this pointer.
  TCPLink* tcp = link.get();
  std::unique_ptr<Hub> hub = NewHub(tmp_.File("aprs"), std::move(link), true);
  tcp->SetEvents(hub.get());
  // With a fake clock the test decides when the hub's sending slots come round.
  hub->SetClock(clock.Fn());
  ASSERT_TRUE(hub->SetGate("q0tst", 7, true).ok());
  ASSERT_TRUE(
      hub->ChangeSettings(testing::Change().Lat(49.05).Lon(-72.03)).ok());

  ASSERT_TRUE(hub->Connect(tnc_.address()).ok());
  ASSERT_TRUE(Eventually([&] {
    return hub->Status().state == LinkState::kConnected;
  })) << hub->Status().error;

  ASSERT_TRUE(hub->Send("q1peer", "hello from the hub").ok());
  ASSERT_TRUE(hub->Beacon().ok());
  // The two steps, with the clock moved 5 s between them, give both queued packets a slot. The
  // message goes first, so once the beacon's line has appeared below, both are out.
  hub->Step();
  clock.Advance(seconds(5));
  hub->Step();
  const std::string me = "Q0TST-7>APZBRM,WIDE1-1,WIDE2-1:";
  ASSERT_TRUE(
      tnc_.WaitForLine("[0L] " + me + "!4903.00N/07201.80W-", seconds(20)))
      << tnc_.Output();
  // The "{1" at the end is the message number that the peer's "ack1" refers to further down.
  EXPECT_EQ(tnc_.Transmitted(),
            (std::vector<std::string>{me + ":Q1PEER   :hello from the hub{1",
                                      me + "!4903.00N/07201.80W-"}));

  ASSERT_TRUE(tnc_.Receive({
      "Q1PEER>APRS::Q0TST-7  :ack1",
      "Q1PEER>APRS,WIDE1-1*::Q0TST-7  :Hi back{42",
      "Q2POS>APRS:!4904.00N/07202.00W>moving",
      "Q2POS>APRS:;MEETING  *092345z4903.50N/07201.75W;Field day",
      "Q3SAT>APRS,ARISS*:>via the ISS",
  }));
  // Reception runs alongside the test, so the tables are read only after all five packets have
  // been counted.
  ASSERT_TRUE(Eventually([&] {
    return hub->Status().counters["packets"] >= 5;
  })) << tnc_.Output();
  aprs::Status s = hub->Status();
  EXPECT_EQ(s.counters["frames"], 5);
  EXPECT_EQ(s.counters["tx_frames"], 2);

  std::vector<Message> msgs = hub->Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].StateText(), "delivered");
  EXPECT_EQ(msgs[1].from, "Q1PEER");
  EXPECT_EQ(msgs[1].text, "Hi back");
  EXPECT_EQ(msgs[1].msg_id, "42");
  EXPECT_TRUE(msgs[1].for_me);

  std::vector<Station> stations = hub->Stations();
  // Five packets make four stations: Q1PEER sent two, and the object MEETING has an entry besides
  // its sender Q2POS.
  ASSERT_EQ(stations.size(), 4u);
  const Station* pos = testing::FindStation(stations, "Q2POS");
  ASSERT_NE(pos, nullptr);
  // 49 degrees 4.00 minutes is 49 + 4/60 = 49.0667.
  EXPECT_NEAR(pos->lat, 49.0667, 1e-3);
  EXPECT_EQ(pos->comment, "moving");
  ASSERT_TRUE(pos->distance_km);
  // From the position set above, Q2POS lies about 1.85 km north and 0.24 km west, which makes 1.87
  // km.
  EXPECT_NEAR(*pos->distance_km, 1.87, 0.05);
  const Station* obj = testing::FindStation(stations, "MEETING");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->kind, StationKind::kObject);
  EXPECT_EQ(obj->from, "Q2POS");
  EXPECT_TRUE(testing::FindStation(stations, "Q3SAT")->via_sat);
  // The first packet from Q1PEER had no path, so this one comes from the second.
  EXPECT_EQ(testing::FindStation(stations, "Q1PEER")->path,
            std::vector<std::string>{"WIDE1-1*"});

  // The acknowledgement of the message heard goes out at the next slot.
  clock.Advance(seconds(5));
  hub->Step();
  EXPECT_TRUE(tnc_.WaitForLine("[0L] " + me + ":Q1PEER   :ack42", seconds(20)))
      << tnc_.Output();

  ASSERT_TRUE(hub->Disconnect().ok());
  ASSERT_TRUE(Eventually(
      [&] { return hub->Status().state == LinkState::kDisconnected; }));
  // A disconnect that was asked for leaves no error, unlike the lost connection in the next test.
  EXPECT_EQ(hub->Status().error, "");
  EXPECT_TRUE(
      tnc_.WaitForLine("KISS client application 0 has gone away", seconds(20)));
}

// When the TNC goes away the hub shows why, and the link's redials find it
// again once it is back (the waits are recorded and cut short).
TEST_F(DirewolfHub, ShowsALostTNCAndReconnects) {
  // The wait callback holds references to mu and waits, so both are declared before the link and
  // the hub and outlive them.
  Mutex mu;
  std::vector<std::chrono::nanoseconds> waits;
  auto link = std::make_unique<TCPLink>(
      [](const Context& ctx, std::string_view a) {
        return DialTCP(ctx, a, kDialTimeout);
      },
      [&](const Context& ctx, std::chrono::nanoseconds d) {
        {
          // The link calls this while the test body may be reading waits, so both sides take the
          // lock.
          MutexLock lock(&mu);
          waits.push_back(d);
        }
        // Waits 200 ms in place of d, which keeps the 10 s and 20 s redial delays out of the
        // test's running time.
        return !ctx.WaitFor(milliseconds(200));
      });
  TCPLink* tcp = link.get();
  std::unique_ptr<Hub> hub = NewHub(tmp_.File("aprs"), std::move(link), true);
  tcp->SetEvents(hub.get());
  ASSERT_TRUE(hub->Connect(tnc_.address()).ok());
  ASSERT_TRUE(
      Eventually([&] { return hub->Status().state == LinkState::kConnected; }));

  tnc_.Stop();
  ASSERT_TRUE(
      Eventually([&] { return hub->Status().state != LinkState::kConnected; }));
  // Has to be checked before the redial, whose failure replaces "EOF" with "connection refused".
  EXPECT_EQ(hub->Status().error, "TNC at " + tnc_.address() + ": EOF");
  ASSERT_TRUE(Eventually([&] {
    return hub->Status().error ==
           "TNC at " + tnc_.address() + ": connection refused";
  })) << hub->Status().error;
  {
    MutexLock lock(&mu);
    // Asserted before the indexing below, which would be undefined on a shorter vector.
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[0], seconds(10));  // after the lost connection
    EXPECT_EQ(waits[1], seconds(20));  // after the first failed dial
  }

  // Connect is not called again, so reaching kConnected after this is the work of the link's own
  // redials.
  ASSERT_TRUE(tnc_.Restart()) << tnc_.Output();
  ASSERT_TRUE(Eventually([&] {
    return hub->Status().state == LinkState::kConnected;
  })) << hub->Status().error;
  // A successful redial must also clear the earlier failure from the status.
  EXPECT_EQ(hub->Status().error, "");
}

}  // namespace
}  // namespace brm::aprs
