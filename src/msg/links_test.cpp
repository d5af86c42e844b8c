// The two links over the real hubs: the APRS hub over a fake TNC link and a
// fake clock, the RockBLOCK hub over the scripted modem on a
// pseudo-terminal, each under a store as serve builds it.
#include "msg/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aprs/errors.h"
#include "aprs/testing/fakes.h"
#include "base/testing/temp_dir.h"
#include "msg/errors.h"
#include "msg/store.h"
#include "rockblock/errors.h"
#include "rockblock/frame.h"
#include "rockblock/serial.h"
#include "rockblock/testing/fake_modem.h"

namespace brm::msg {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each thread as "name: id=state text, ..." (the state only when set).
std::vector<std::string> Describe(const std::vector<Thread>& threads) {
  std::vector<std::string> out;
  for (const Thread& t : threads) {
    std::string line = t.contact.name + ":";
    for (const Message& m : t.messages) {
      // An empty state leaves out the "=", so a received message reads "in hi there;" and an
      // outgoing one "out=queued hello;".
      line += " " + m.dir + (m.state.empty() ? "" : "=" + m.state) + " " +
              m.text + ";";
    }
    out.push_back(line);
  }
  return out;
}

// Drives the APRS hub by hand: time moves only through clock_, and the tests make transmissions
// and timeouts happen by calling Step, so no test has to wait.
class APRSLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tnc = std::make_unique<aprs::testing::FakeLink>();
    // Taken before the move below, which leaves tnc null.
    tnc_ = tnc.get();
    hub_ = aprs::NewHub(dir_.File("aprs"), std::move(tnc), true);
    hub_->SetClock(clock_.Fn());
    ASSERT_TRUE(hub_->SetGate("K1ABC", 7, true).ok());
    // The hub refuses a send without a callsign or without a TNC, so both are set up before a test
    // can send.
    hub_->Connected();
    store_ =
        NewStore(dir_.File("messages"), {std::make_shared<APRSLink>(hub_)});
    ASSERT_TRUE(store_->EditContact("", Contact{"Wes", "W1AW", "", ""}).ok());
  }
  std::string MustSend(std::string_view text) {
    Result<Message> m = store_->Send("Wes", "aprs", text);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this method
    // returns a string. A failed send gives an empty id.
    EXPECT_TRUE(m.ok()) << m.error().text();
    return m.ok() ? m->id : "";
  }
  void StepAfter(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    hub_->Step();
  }

  // Members are destroyed in reverse order: the store and hub let go before the clock that the hub
  // reads and the directory that holds their files.
  testutil::TempDir dir_;
  aprs::testing::FakeClock clock_;
  aprs::testing::FakeLink* tnc_ = nullptr;  // owned by hub_
  std::shared_ptr<aprs::Hub> hub_;
  std::unique_ptr<Store> store_;
};

TEST_F(APRSLinkTest, AMessageShowsQueuedThenEachSendThenDelivered) {
  // 67 bytes is the longest text one part takes, and the link has only one part, so byte 68 is
  // refused.
  EXPECT_EQ(*store_->Quote("Wes", "aprs", std::string(67, 'x')), "No charge");
  EXPECT_EQ(store_->Quote("Wes", "aprs", std::string(68, 'x')).error().text(),
            "Too long");

  std::string id = MustSend("hello");
  // The store keeps the hub's id, which is how later states find this message.
  EXPECT_EQ(id, hub_->Messages().at(0).id);
  EXPECT_THAT(Describe(store_->Threads()),
              ElementsAre("Wes: out=queued hello;"));
  hub_->Step();
  ASSERT_EQ(tnc_->infos(), std::vector<std::string>{":W1AW     :hello{1"});
  EXPECT_THAT(Describe(store_->Threads()),
              ElementsAre("Wes: out=sent 1/5 hello;"));
  // No ack has come for 30 seconds, so this step repeats the transmission and the count goes from
  // 1/5 to 2/5.
  StepAfter(seconds(30));
  EXPECT_THAT(Describe(store_->Threads()),
              ElementsAre("Wes: out=sent 2/5 hello;"));
  // The 1 in the ack is the number after "{" in the frame sent above.
  hub_->Feed("W1AW>APRS::K1ABC-7  :ack1");
  EXPECT_THAT(Describe(store_->Threads()),
              ElementsAre("Wes: out=delivered hello;"));
}

TEST_F(APRSLinkTest, EndingsThatDidNotArriveReadAsFailures) {
  aprs::SettingsChange sat_mode;  // one send per message, no retries
  sat_mode.sat_mode = true;
  ASSERT_TRUE(hub_->ChangeSettings(sat_mode).ok());
  std::string cancelled = MustSend("one");
  MustSend("two");
  ASSERT_TRUE(hub_->Cancel(cancelled));
  hub_->Step();  // "two" goes out
  // "two" is the second message, and the number in the reply picks it out. Its state passes
  // through the link without the "failed: " prefix.
  hub_->Feed("W1AW>APRS::K1ABC-7  :rej2");
  MustSend("three");
  StepAfter(seconds(5));   // its only transmission
  StepAfter(seconds(60));  // and no answer
  // Still waiting for an ack when the next line clears the callsign, which ends it as stopped
  // rather than as unanswered.
  MustSend("four");
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());  // the callsign cleared
  StepAfter(seconds(5));
  EXPECT_THAT(Describe(store_->Threads()),
              ElementsAre("Wes: out=failed: cancelled one; out=rejected two; "
                          "out=failed: not acknowledged three; "
                          "out=failed: callsign cleared before an ack four;"));
}

TEST_F(APRSLinkTest, OnlyMessagesForThisStationArriveEachOnce) {
  hub_->Feed("W1AW>APRS::K1ABC-7  :hi there{5");
  // The bare call of a contact does not collect its other SSIDs.
  hub_->Feed("W1AW-9>APRS::K1ABC-7  :from the car{6");
  // Both this and the bulletin below are heard by the hub but not addressed to K1ABC-7, so Poll
  // skips them as not for_me.
  hub_->Feed("W1AW>APRS::N0XYZ    :not for us{7");
  hub_->Feed("W1AW>APRS::BLN1     :Net tonight");
  const std::vector<std::string> want = {"Wes: in hi there;",
                                         "W1AW-9: in from the car;"};
  std::vector<Thread> threads = store_->Threads();
  EXPECT_THAT(Describe(threads), ::testing::ElementsAreArray(want));
  ASSERT_EQ(threads.size(), 2u);
  const Message& in = threads[0].messages[0];
  EXPECT_EQ(in.peer, "W1AW");
  // Holds because nothing in this test advances the fake clock.
  EXPECT_EQ(in.time, clock_.Now().wall);
  EXPECT_EQ(in.id, hub_->Messages().at(0).id);
  // A sender that matches no contact gets a thread whose contact uses the address as both name and
  // callsign.
  EXPECT_EQ(threads[1].contact, (Contact{"W1AW-9", "W1AW-9", "", ""}));
  // A second read must not add the same arrivals again.
  EXPECT_THAT(Describe(store_->Threads()), ::testing::ElementsAreArray(want));
}

TEST_F(APRSLinkTest, TheHubsRefusalsComeBackUnchanged) {
  hub_->Disconnected("TNC gone");
  Result<Message> no_tnc = store_->Send("Wes", "aprs", "hello");
  ASSERT_FALSE(no_tnc.ok());
  EXPECT_TRUE(no_tnc.error().Is(aprs::ErrNoTNC));
  // The TNC is still gone here, so this also shows that a missing callsign is reported ahead of a
  // missing TNC.
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  Result<Message> no_call = store_->Send("Wes", "aprs", "hello");
  ASSERT_FALSE(no_call.ok());
  EXPECT_TRUE(no_call.error().Is(aprs::ErrNoCallsign));
  // Refused sends leave nothing behind, and the contact Wes alone makes no thread.
  EXPECT_THAT(store_->Threads(), IsEmpty());
}

constexpr char kBase[] = "7654321";

// Polls until pred holds; false after 10 s.
bool Eventually(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  // The condition is tested before the deadline, so one that already holds returns at once without
  // sleeping.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the hub against a modem on a pseudo-terminal, in real time, so results of its work are
// awaited with Eventually instead of being stepped to.
class RockBLOCKLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<rockblock::testing::FakeModem>> f =
        rockblock::testing::FakeModem::Start();
    ASSERT_TRUE(f.ok()) << f.error().text();
    fake_ = std::move(*f);
    hub_ = rockblock::NewHub(dir_.File("rockblock"), rockblock::OpenSerial,
                             [this]() -> Result<std::vector<std::string>> {
                               return std::vector<std::string>{fake_->device()};
                             });
    hub_->SetTestTiming(std::chrono::milliseconds(50),
                        [](std::chrono::nanoseconds) {});
    ASSERT_TRUE(hub_->SaveContact("Base", kBase).ok());
    ASSERT_TRUE(hub_->SaveContact("Ann", "1234567").ok());
    link_ = std::make_shared<RockBLOCKLink>(hub_);
    store_ = NewStore(dir_.File("messages"), {link_});
    // Comes after both SaveContact calls, since it copies only what the hub lists at this moment.
    ASSERT_TRUE(store_->AddMissing(link_->Contacts()).ok());
  }
  // Left out of SetUp so that a test can first try a send with no modem connected. A failed ASSERT
  // here ends only this helper, not the calling test.
  void Connect() {
    Result<void> r = hub_->Connect(fake_->device());
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  // fake_ is declared before hub_, so it is destroyed after the fixture's store, link and hub are
  // released; the hub's device-listing callback reads it.
  testutil::TempDir dir_;
  std::unique_ptr<rockblock::testing::FakeModem> fake_;
  std::shared_ptr<rockblock::Hub> hub_;
  std::shared_ptr<RockBLOCKLink> link_;
  std::unique_ptr<Store> store_;
};

TEST_F(RockBLOCKLinkTest, TheHubsContactsJoinTheStore) {
  // The order is that of saving, not of the alphabet.
  EXPECT_THAT(store_->Contacts(),
              ElementsAre(Contact{"Base", "", kBase, ""},
                          Contact{"Ann", "", "1234567", ""}));
}

TEST_F(RockBLOCKLinkTest, TheQuoteIsWhatTheModemWillSpend) {
  const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes: 64 fit in a part
  std::string many_byte, too_many;
  // A part of 258 bytes holds 64 whole characters, or 256 bytes. 129 characters are cut into 64,
  // 64 and 1, costing 6 + 6 + 1 = 13 credits. In the same way 257 characters need a fifth part for
  // the last one, although 1028 bytes is below the limit of 4 x 258 = 1032.
  for (int i = 0; i < 129; ++i) many_byte += clef;  // 516 bytes, 3 parts
  for (int i = 0; i < 257; ++i) too_many += clef;   // 1028 bytes, 5 parts
  struct Case {
    std::string text, want;
  } cases[] = {
      {"x", "1 credit"},
      {std::string(38, 'x'), "1 credit"},
      {std::string(39, 'x'), "2 credits"},
      {std::string(258, 'x'), "6 credits"},
      {std::string(259, 'x'), "7 credits"},
      {std::string(1032, 'x'), "24 credits"},
      {std::string(1033, 'x'), "Too long"},
      // The bytes alone would say 2 parts and 12 credits.
      {many_byte, "13 credits"},
      // The bytes alone would say it fits in 4 parts.
      {too_many, "Too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
    Result<std::string> q = store_->Quote("Base", "rockblock", c.text);
    // The hub's own quote is the yardstick: both must refuse the same texts and name the same
    // cost.
    Result<rockblock::Quote> hub = hub_->Quote(kBase, c.text);
    if (c.want == "Too long") {
      ASSERT_FALSE(q.ok());
      EXPECT_TRUE(IsInputError(q.error()));
      EXPECT_EQ(q.error().text(), "Too long");
      EXPECT_FALSE(hub.ok());
      // Neither result holds a value here, so the checks below must not dereference them.
      continue;
    }
    ASSERT_TRUE(q.ok()) << q.error().text();
    EXPECT_EQ(*q, c.want);
    ASSERT_TRUE(hub.ok());
    EXPECT_EQ(*q, hub->cost);
  }
}

TEST_F(RockBLOCKLinkTest, ASendFollowsTheModemAndArrivalsComeOnce) {
  Result<Message> none = store_->Send("Base", "rockblock", "hello");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().Is(rockblock::ErrNotConnected));
  EXPECT_THAT(store_->Threads(), IsEmpty());

  Connect();
  // Lower case on purpose: the store finds the contact "Base" anyway, and the message carries its
  // serial as peer.
  Result<Message> sent = store_->Send("base", "rockblock", "hello");
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  // The first id, so the refused send above used none up.
  EXPECT_EQ(sent->id, "m1");
  EXPECT_EQ(sent->peer, kBase);
  ASSERT_TRUE(Eventually([&] {
    return Describe(store_->Threads()) ==
           std::vector<std::string>{"Base: out=sent hello;"};
  })) << Describe(store_->Threads())[0];
  EXPECT_EQ(fake_->Delivered().size(), 1u);

  fake_->AddInbound(rockblock::EncodeFrame(kBase, 1, 1, 1, "from base"));
  // The explicit length takes exactly three bytes, and the text is a separate literal because
  // "\x11f" would be read as one longer hex escape. The message has no sender serial, so Poll
  // names it "unknown RockBLOCK".
  fake_->AddInbound(std::string("\x01\x02\x11", 3) + "from nobody");
  ASSERT_TRUE(hub_->Check().ok());
  const std::vector<std::string> want = {"Base: out=sent hello; in from base;",
                                         "unknown RockBLOCK: in from nobody;"};
  // Each try reads the threads again, so an arrival reported on every poll would show up as a
  // repeated text and never match.
  ASSERT_TRUE(Eventually([&] { return Describe(store_->Threads()) == want; }))
      << ::testing::PrintToString(Describe(store_->Threads()));
  EXPECT_EQ(Describe(store_->Threads()), want);
}

}  // namespace
}  // namespace brm::msg
