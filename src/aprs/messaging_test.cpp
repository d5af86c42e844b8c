// The hub's messaging, acknowledgements, beacons and loop, driven step by
// step over a fake link and clock.
#include <gtest/gtest.h>

#include <thread>

#include "aprs/errors.h"
#include "aprs/hub.h"
#include "aprs/testing/hub_fixture.h"

namespace brm::aprs {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Starts each test with a fresh hub, connected and with the gate open for K1ABC-7. Time moves only
// when a test advances the clock, so the limits can be tested to the second.
class MessagingTest : public testing::HubFixture {
 protected:
  void SetUp() override {
    Make();
    OpenAndConnect();
  }
  // Advances the clock by d and runs one pass of the loop.
  void StepAfter(std::chrono::nanoseconds d) {
    clock_.Advance(d);
    hub_->Step();
  }
  std::vector<std::string> Infos() { return link_->infos(); }
  // The AX.25 frame of the i-th write.
  AX25Frame FrameAt(size_t i) {
    // Undoes both layers of a write, KISS and then AX.25. Decoding happens inside the callback
    // because the body view is valid only there; without a count callback, drops are silent.
    AX25Frame frame;
    KissDecoder dec(nullptr);
    dec.Feed(link_->writes().at(i),
             [&](std::string_view body) { frame = *DecodeAX25(body); });
    return frame;
  }
  static std::vector<std::string> PathOf(const AX25Frame& f) {
    std::vector<std::string> out;
    for (const Address& a : f.path) out.push_back(a.String());
    return out;
  }
  // The size check does not end the test, so an empty list returns a default Message instead of
  // reading past its end.
  Message Only() {
    std::vector<Message> all = hub_->Messages();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Message() : all[0];
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void SetPosition() {
    ASSERT_TRUE(
        hub_->ChangeSettings(testing::Change().Lat(49.05).Lon(-72.03)).ok());
  }
};

TEST_F(MessagingTest, SendRefusesInOrder) {
  struct Case {
    bool tx_permitted;
    bool gate_open;
    const char* to;
    std::string text;
    const char* error;
  };
  // Many rows break several rules at once to show which one is reported. The second has a closed
  // gate, a bad addressee and no text, and the closed gate wins. The 68 x are one byte over the
  // limit.
  const Case cases[] = {
      {false, true, "W1AW", "hi", "Sending is in the desktop app."},
      {true, false, "not valid!", "", "Enter your callsign to send."},
      {true, true, "ABCDEFGHIJ", "", "The addressee is 1 to 9 characters."},
      {true, true, "W1AW/2", "",
       "The addressee holds letters, digits and '-' only."},
      {true, true, "W1AW", "", "Type a message."},
      {true, true, "W1AW", std::string(68, 'x'),
       "A message is at most 67 bytes."},
      {true, true, "W1AW", "a{b", "A message cannot hold | ~ or {."},
      {true, true, "W1AW", "tab\there",
       "A message holds printable characters only."},
      {true, true, "W1AW", "hi", "No TNC connected."},
  };
  for (const Case& c : cases) {
    // A new hub for each row, not connected, so the valid last row ends at the missing TNC.
    Make(c.tx_permitted);
    // An empty callsign without the tick clears what the last case saved.
    ASSERT_TRUE(hub_->SetGate(c.gate_open ? "K1ABC" : "", 7, c.gate_open).ok());
    Result<Message> r = hub_->Send(c.to, c.text);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_TRUE(hub_->Messages().empty());
  }
  // The hub of the last row is still in place with its gate open. Once the gate is closed, the
  // callsign error comes before the missing TNC.
  EXPECT_TRUE(hub_->Send("W1AW", "hi").error().Is(ErrNoTNC));
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  EXPECT_TRUE(hub_->Send("W1AW", "hi").error().Is(ErrNoCallsign));
}

TEST_F(MessagingTest, SendQueuesWithTheNextNumber) {
  // The addressee is trimmed and put in upper case, while the text keeps its case and its two-byte
  // é.
  Result<Message> first = hub_->Send(" w1aw ", "Héllo there");
  ASSERT_TRUE(first.ok());
  // Eight random bytes written as 16 hex digits.
  EXPECT_EQ(first->id.size(), 16u);
  EXPECT_EQ(first->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->from, "K1ABC-7");
  EXPECT_EQ(first->to, "W1AW");
  EXPECT_EQ(first->text, "Héllo there");
  EXPECT_EQ(first->msg_id, "1");
  EXPECT_TRUE(first->out);
  EXPECT_EQ(first->StateText(), "queued");
  EXPECT_EQ(first->max_sends, 5);
  EXPECT_EQ(first->time, clock_.Now().wall);
  Result<Message> second = hub_->Send("W1AW", "again");
  EXPECT_EQ(second->msg_id, "2");
  EXPECT_NE(second->id, first->id);
  EXPECT_TRUE(Infos().empty());  // frames go out from the loop only
}

TEST_F(MessagingTest, MessageNumbersWrapAfter99999AndRestartAtOne) {
  // Starting at 2 makes 99998 sends, so the last one holds number 99998 and the next two show
  // 99999 and the wrap to 1.
  for (int i = 2; i <= 99999; ++i) ASSERT_TRUE(hub_->Send("W1AW", "x").ok());
  EXPECT_EQ(hub_->Messages().back().msg_id, "99998");
  EXPECT_EQ(hub_->Send("W1AW", "x")->msg_id, "99999");
  EXPECT_EQ(hub_->Send("W1AW", "x")->msg_id, "1");
  EXPECT_EQ(hub_->Messages().size(), kMaxMessages);
  // The counter belongs to the hub object: a new hub starts at 1 again.
  Make();
  OpenAndConnect();
  EXPECT_EQ(hub_->Send("W1AW", "x")->msg_id, "1");
}

TEST_F(MessagingTest, RetriesAfter30To240SecondsThenTimesOut) {
  ASSERT_TRUE(hub_->Send("W1AW", "hello").ok());
  hub_->Step();
  // The addressee is padded to nine characters and the number follows the brace.
  ASSERT_EQ(Infos(), std::vector<std::string>{":W1AW     :hello{1"});
  EXPECT_EQ(Only().StateText(), "sent 1/5");
  Message m = Only();
  EXPECT_EQ(
      json::Dump(ToJson(m)),
      R"({"id":")" + m.id +
          R"(","from":"K1ABC-7","to":"W1AW","text":"hello","msg_id":"1",)"
          R"("out":true,"time":"2024-05-01T12:00:00Z","state":"sent 1/5",)"
          R"("sends":1,"max_sends":5})");

  // The waits after sends one to four; the fifth send has a different wait, checked below the
  // loop.
  const seconds delays[] = {seconds(30), seconds(60), seconds(120),
                            seconds(240)};
  for (size_t i = 0; i < 4; ++i) {
    // Stops one second short of the retry to show that it is not early, then steps over the edge.
    StepAfter(delays[i] - seconds(1));
    EXPECT_EQ(Infos().size(), i + 1) << "too early, retry " << i;
    StepAfter(seconds(1));
    EXPECT_EQ(Infos().size(), i + 2) << "retry " << i;
    EXPECT_EQ(Only().StateText(), "sent " + std::to_string(i + 2) + "/5");
  }
  // After the fifth send the ack has 60 s: at 59 s the message still counts as sent, at 60 s it is
  // given up.
  StepAfter(seconds(59));
  EXPECT_EQ(Only().StateText(), "sent 5/5");
  StepAfter(seconds(1));
  EXPECT_EQ(Only().state, MessageState::kNotAcknowledged);
  // Long enough for another retry, yet the total stays at five frames.
  StepAfter(minutes(10));
  EXPECT_EQ(Infos().size(), 5u);
  EXPECT_EQ(hub_->Status().counters["tx_frames"], 5);
}

TEST_F(MessagingTest, FramesCarryTheOwnAddressAndThePathInUse) {
  ASSERT_TRUE(hub_->Send("W1AW", "hello").ok());
  hub_->Step();
  AX25Frame frame = FrameAt(0);
  EXPECT_EQ(frame.src.String(), "K1ABC-7");
  EXPECT_EQ(frame.dst.String(), "APZBRM");
  // The path in use when the test changes no setting.
  EXPECT_EQ(PathOf(frame), (std::vector<std::string>{"WIDE1-1", "WIDE2-1"}));
  EXPECT_EQ(frame.info, ":W1AW     :hello{1");
}

TEST_F(MessagingTest, SatelliteModeSendsOnceOverARISS) {
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().SatMode(true)).ok());
  ASSERT_TRUE(hub_->Send("W1AW", "hello").ok());
  hub_->Step();
  EXPECT_EQ(Only().StateText(), "sent 1/1");
  EXPECT_EQ(Only().max_sends, 1);
  // The only send is also the last, so the 60 s wait for an ack starts directly after it, with no
  // 30 s retry.
  StepAfter(seconds(59));
  EXPECT_EQ(Only().state, MessageState::kSent);
  StepAfter(seconds(1));
  EXPECT_EQ(Only().state, MessageState::kNotAcknowledged);
  ASSERT_EQ(link_->writes().size(), 1u);
  EXPECT_EQ(PathOf(FrameAt(0)), std::vector<std::string>{"ARISS"});
}

TEST_F(MessagingTest, AcknowledgementsAndRejections) {
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());     // 1
  ASSERT_TRUE(hub_->Send("W1AW", "two").ok());     // 2
  ASSERT_TRUE(hub_->Send("N0XYZ", "three").ok());  // 3
  // One pass sends message 1 only. Messages 2 and 3 are still queued when their answers arrive,
  // which shows that an answer settles an unsent message too.
  hub_->Step();
  // To another station, of another number, or from another sender: nothing.
  hub_->Feed("W1AW>APRS::K1ABC-8  :ack1");
  hub_->Feed("W1AW>APRS::K1ABC-7  :ack9");
  hub_->Feed("N0XYZ>APRS::K1ABC-7  :ack1");
  for (const Message& m : hub_->Messages()) EXPECT_TRUE(m.pending()) << m.text;
  // The addressee's call in any case; also while still queued.
  hub_->Feed("w1aw>APRS::K1ABC-7  :ack1");
  hub_->Feed("W1AW>APRS::K1ABC-7  :ack2");
  hub_->Feed("N0XYZ>APRS::k1abc-7  :rej3");
  std::vector<Message> all = hub_->Messages();
  EXPECT_EQ(all[0].state, MessageState::kDelivered);
  EXPECT_EQ(all[1].state, MessageState::kDelivered);
  EXPECT_EQ(all[2].state, MessageState::kRejected);
  EXPECT_EQ(all[2].StateText(), "rejected");
  // No more transmissions of answered messages.
  StepAfter(minutes(10));
  // The one frame is message 1 from the first pass; 2 and 3 were answered before their turn.
  EXPECT_EQ(Infos().size(), 1u);
}

TEST_F(MessagingTest, AnAckWhileTheGateIsClosedChangesNothing) {
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  // With the gate closed the hub has no own address to match, so the ack counts as meant for
  // another station. No step runs here, which is why the message is queued and not stopped.
  hub_->Feed("W1AW>APRS::K1ABC-7  :ack1");
  EXPECT_EQ(Only().state, MessageState::kQueued);
}

TEST_F(MessagingTest, IncomingMessagesAreListedOnceAndEachCopyAcknowledged) {
  hub_->Feed("W1AW>APRS::K1ABC-7  :Hello{7");
  hub_->Feed("W1AW>APRS::K1ABC-7  :Hello{7");  // heard twice before a slot
  Message in = Only();
  EXPECT_FALSE(in.out);
  EXPECT_TRUE(in.for_me);
  EXPECT_EQ(in.from, "W1AW");
  EXPECT_EQ(in.to, "K1ABC-7");
  EXPECT_EQ(in.text, "Hello");
  EXPECT_EQ(in.msg_id, "7");
  EXPECT_EQ(in.state, MessageState::kNone);
  EXPECT_EQ(json::Dump(ToJson(in)).find("state"), std::string::npos);
  // Two free slots but only one ack: the second copy found the same text already waiting.
  hub_->Step();
  StepAfter(seconds(5));
  EXPECT_EQ(Infos(), std::vector<std::string>{":W1AW     :ack7"});
  // The queue is empty again by now, so this copy gets its own ack while the list still holds one
  // entry.
  hub_->Feed("W1AW>APRS::K1ABC-7  :Hello{7");  // the sender repeats
  StepAfter(seconds(5));
  EXPECT_EQ(Infos().size(), 2u);
  EXPECT_EQ(hub_->Messages().size(), 1u);
}

TEST_F(MessagingTest, SatelliteModeAcknowledgesOnlyTheFirstCopy) {
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().SatMode(true)).ok());
  hub_->Feed("W1AW>APRS::K1ABC-7  :Hello{7");
  // Sends the first ack before the second copy arrives. Otherwise the check for equal waiting acks
  // would hide what satellite mode does.
  hub_->Step();
  hub_->Feed("W1AW>APRS::K1ABC-7  :Hello{7");
  StepAfter(seconds(5));
  EXPECT_EQ(Infos(), std::vector<std::string>{":W1AW     :ack7"});
}

TEST_F(MessagingTest, OtherTrafficIsListedWithoutAnAck) {
  hub_->Feed("W1AW>APRS::N0XYZ    :Not for you{3");
  // The own call without its SSID is a different station.
  hub_->Feed("W1AW>APRS::K1ABC    :Wrong SSID{4");
  hub_->Feed("W1AW>APRS::BLN1     :Net tonight");
  hub_->Feed("W1AW>APRS::BLN1     :Net tonight");  // same text, no number
  // Meant for us, but without a number there is nothing to acknowledge.
  hub_->Feed("N0XYZ>APRS::K1ABC-7  :No number");
  std::vector<Message> all = hub_->Messages();
  // Five lines fed, four listed: the repeated bulletin has the same sender, addressee and text and
  // no number.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].for_me);
  EXPECT_FALSE(all[1].for_me);
  EXPECT_TRUE(all[2].bulletin);
  EXPECT_TRUE(all[3].for_me);
  StepAfter(seconds(10));
  EXPECT_TRUE(Infos().empty());  // nothing numbered was for us
}

TEST_F(MessagingTest, AckQueueIsBoundedAndOldestDropped) {
  // Four more than the queue holds, each from another sender so that no two acks are equal.
  const int n = static_cast<int>(kMaxQueuedAcks) + 4;
  for (int i = 0; i < n; ++i) {
    hub_->Feed("S" + std::to_string(i) + ">APRS::K1ABC-7  :flood{1");
  }
  ASSERT_TRUE(hub_->Send("W1AW", "mine").ok());
  // More slots than the acks and the one message need, so the exact count also shows that nothing
  // extra is sent.
  for (int i = 0; i < n + 2; ++i) StepAfter(seconds(5));
  std::vector<std::string> infos = Infos();
  ASSERT_EQ(infos.size(), kMaxQueuedAcks + 1);
  EXPECT_EQ(infos[0], ":S4       :ack1");  // S0 to S3 were dropped
  // Six spaces fill nine characters only if n - 1 has two digits.
  EXPECT_EQ(infos[kMaxQueuedAcks - 1],
            ":S" + std::to_string(n - 1) + "      :ack1");
  // Our own message had to wait until the last ack was out.
  EXPECT_EQ(infos.back(), ":W1AW     :mine{1");
}

TEST_F(MessagingTest, AckThenMessageThenBeaconFiveSecondsApart) {
  SetPosition();
  ASSERT_TRUE(hub_->Send("W1AW", "mine").ok());
  ASSERT_TRUE(hub_->Beacon().ok());
  // Fed last but sent first, since acks go before messages and beacons.
  hub_->Feed("N0XYZ>APRS::K1ABC-7  :hi{42");
  // The passes fall at 0, 4, 5, 9 and 10 s. Those at 4 and 9 s find the slot closed, so the three
  // frames leave at 0, 5 and 10 s.
  hub_->Step();
  StepAfter(seconds(4));
  StepAfter(seconds(1));
  StepAfter(seconds(4));
  StepAfter(seconds(1));
  EXPECT_EQ(Infos(),
            (std::vector<std::string>{":N0XYZ    :ack42", ":W1AW     :mine{1",
                                      "!4903.00N/07201.80W-"}));
}

TEST_F(MessagingTest, BeaconRefusalsAndTimedBeacons) {
  // The hub is connected here, so the missing position is the only obstacle.
  EXPECT_EQ(hub_->Beacon().error().text(), "Set your position first.");
  EXPECT_TRUE(hub_->Beacon().error().Is(ErrNoPosition));
  SetPosition();
  hub_->Disconnected("lost");
  EXPECT_TRUE(hub_->Beacon().error().Is(ErrNoTNC));
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  // Position is set and the TNC is gone, yet the missing callsign is reported first.
  EXPECT_TRUE(hub_->Beacon().error().Is(ErrNoCallsign));
  ASSERT_TRUE(hub_->SetGate("K1ABC", 7, true).ok());

  // Timed: none while disconnected, the first at the first free slot after
  // connecting, then every 10 minutes.
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().BeaconMin(10)).ok());
  StepAfter(minutes(30));
  EXPECT_TRUE(Infos().empty());
  hub_->Connected();
  StepAfter(seconds(1));
  EXPECT_EQ(Infos().size(), 1u);
  // 9 min 59 s after the first beacon there is none; the next second completes the ten minutes.
  StepAfter(minutes(10) - seconds(1));
  EXPECT_EQ(Infos().size(), 1u);
  StepAfter(seconds(1));
  EXPECT_EQ(Infos().size(), 2u);

  // Satellite mode sends no timed beacon, but a requested one.
  ASSERT_TRUE(hub_->ChangeSettings(testing::Change().SatMode(true)).ok());
  // Three intervals' worth of time without a timed beacon.
  StepAfter(minutes(30));
  EXPECT_EQ(Infos().size(), 2u);
  ASSERT_TRUE(hub_->Beacon().ok());
  StepAfter(seconds(1));
  EXPECT_EQ(Infos().size(), 3u);
}

TEST_F(MessagingTest, ClosingTheGateStopsEverythingWaiting) {
  SetPosition();
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  // Sends "one", so that a message awaiting its ack, a queued one, a beacon and an ack are all
  // open when the gate closes.
  hub_->Step();
  ASSERT_TRUE(hub_->Send("W1AW", "two").ok());
  ASSERT_TRUE(hub_->Beacon().ok());
  hub_->Feed("N0XYZ>APRS::K1ABC-7  :hi{42");
  ASSERT_TRUE(hub_->SetGate("", 0, false).ok());
  // The pass must have something to send to reach the permit check. It picks the ack, is refused,
  // and then stops everything.
  StepAfter(seconds(30));
  for (const Message& m : hub_->Messages()) {
    // The incoming message is in the list too and has no sending state.
    if (m.out) {
      EXPECT_EQ(m.StateText(), "stopped") << m.text;
    }
  }
  // Reopening sends none of it: the ack and the beacon were dropped.
  ASSERT_TRUE(hub_->SetGate("K1ABC", 7, true).ok());
  StepAfter(minutes(10));
  // The frame sent before the gate closed is the only one.
  EXPECT_EQ(Infos().size(), 1u);
  // A refusal by the gate is not counted as a frame that failed to build.
  EXPECT_EQ(hub_->Status().counters.count("tx_bad"), 0u);
}

TEST_F(MessagingTest, CancelOnlyStopsPendingOutgoingMessages) {
  Result<Message> a = hub_->Send("W1AW", "one");
  Result<Message> b = hub_->Send("W1AW", "two");
  // Settles message 1 before the cancel, so only "two" is left to stop.
  hub_->Feed("W1AW>APRS::K1ABC-7  :ack1");
  hub_->Feed("W1AW>APRS::K1ABC-7  :incoming{5");
  EXPECT_TRUE(hub_->Cancel(a->id));  // delivered: stays delivered
  EXPECT_TRUE(hub_->Cancel(b->id));
  EXPECT_FALSE(hub_->Cancel("0123456789abcdef"));
  EXPECT_FALSE(hub_->Cancel(hub_->Messages()[2].id));  // the incoming one
  std::vector<Message> all = hub_->Messages();
  EXPECT_EQ(all[0].state, MessageState::kDelivered);
  EXPECT_EQ(all[1].state, MessageState::kCancelled);
  hub_->Step();
  // Well past the first retry delay, so a message wrongly left pending would be sent here.
  StepAfter(minutes(5));
  EXPECT_EQ(Infos(), std::vector<std::string>{":W1AW     :ack5"});
}

TEST_F(MessagingTest, TheListKeepsTheNewest200) {
  // This message and the 199 below fill the list to exactly 200; one more pushes this one out,
  // although it is still waiting to be sent.
  Result<Message> first = hub_->Send("W1AW", "first");
  for (int i = 0; i < 199; ++i) {
    // A different sender each time, because the same text from one sender would count as a
    // duplicate.
    hub_->Feed("S" + std::to_string(i) + ">APRS::N0XYZ    :x");
  }
  EXPECT_EQ(hub_->Messages().front().id, first->id);
  hub_->Feed("LAST>APRS::N0XYZ    :x");
  std::vector<Message> all = hub_->Messages();
  ASSERT_EQ(all.size(), kMaxMessages);
  EXPECT_EQ(all.front().from, "S0");
  EXPECT_EQ(all.back().from, "LAST");
}

// A path in aprs.json is not checked again, so frames can fail to build.
TEST_F(MessagingTest, AFrameThatCannotBeBuiltIsCountedAndDropped) {
  // Written before Make so that the new hub loads it.
  WriteSettings(R"({"path": ["BAD*"], "has_pos": true, "lat": 1, "lon": 2})");
  Make();
  OpenAndConnect();
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  hub_->Feed("N0XYZ>APRS::K1ABC-7  :hi{42");
  ASSERT_TRUE(hub_->Beacon().ok());
  // The clock stands still for all four passes. A frame that cannot be built starts no 5 s wait,
  // so each pass gets its own try.
  hub_->Step();  // the ack: lost
  hub_->Step();  // the message: cancelled
  hub_->Step();  // the beacon: stays due, fails again
  hub_->Step();
  EXPECT_TRUE(link_->writes().empty());
  // One for the ack, one for the message and two for the beacon.
  EXPECT_EQ(hub_->Status().counters["tx_bad"], 4);
  EXPECT_EQ(hub_->Messages()[0].state, MessageState::kCancelled);
}

TEST_F(MessagingTest, AFailedWriteIsCountedAndTheScheduleGoesOn) {
  link_->FailWrite(Error("broken pipe"));
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  hub_->Step();
  EXPECT_EQ(hub_->Status().counters["tx_errors"], 1);
  // The failed attempt counts as the first of the five sends, and the next follows after the usual
  // 30 s.
  EXPECT_EQ(Only().StateText(), "sent 1/5");
  link_->FailWrite(std::nullopt);
  StepAfter(seconds(30));
  EXPECT_EQ(hub_->Status().counters["tx_frames"], 1);
  EXPECT_EQ(Only().StateText(), "sent 2/5");
}

// Spacing, retries and time-outs follow the steady clock: a wall clock set
// back an hour neither stalls them nor changes the stored times' meaning.
TEST_F(MessagingTest, AWallClockSetBackDoesNotStallTheLoop) {
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  hub_->Step();
  // Moves the wall time only; the steady time that the schedule uses goes on.
  clock_.StepWall(-std::chrono::hours(1));
  StepAfter(seconds(30));
  EXPECT_EQ(Only().StateText(), "sent 2/5");
  ASSERT_TRUE(hub_->Send("W1AW", "two").ok());
  // The new message takes the earlier wall time as it is.
  EXPECT_EQ(hub_->Messages()[1].time, clock_.Now().wall);
  // The retry of "one" has just used the slot, so "two" goes out 5 s later as the third frame.
  StepAfter(seconds(5));
  EXPECT_EQ(Infos().size(), 3u);
}

TEST_F(MessagingTest, NothingIsSentWithoutAConnection) {
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  hub_->Disconnected("TNC at 127.0.0.1:8001: EOF");
  // An unsent message has no time-out: it stays queued however long the link is down.
  StepAfter(minutes(5));
  EXPECT_TRUE(Infos().empty());
  EXPECT_EQ(Only().state, MessageState::kQueued);
  hub_->Connected();
  StepAfter(seconds(1));
  EXPECT_EQ(Infos().size(), 1u);
}

TEST_F(MessagingTest, RunStepsEverySecondUntilTheContextEnds) {
  ASSERT_TRUE(hub_->Send("W1AW", "one").ok());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Run keeps its beat by the real steady clock, so this test needs real time and a second thread.
  // The thread holds its own copy of the context.
  std::thread loop([this, ctx = ctx] { hub_->Run(ctx); });
  // Ends the wait if nothing is ever written, so a broken loop fails the test instead of hanging
  // it.
  auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (link_->writes().empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  cancel();
  // Joined before the fixture goes away, since the loop uses hub_.
  loop.join();
  // The hub's own clock has not moved, so no retry is due however many ticks have passed.
  EXPECT_EQ(link_->writes().size(), 1u);
}

}  // namespace
}  // namespace brm::aprs
