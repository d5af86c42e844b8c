/*
 * Drives a MeshCore client against a scripted fake radio and checks what goes out on the link,
 * what the Events receiver is told and what the client's copies hold afterwards. A test builds a
 * ClientRig, scripts the radio's replies, usually runs Start, then sends texts or injects pushes.
 * Reloads and syncs caused by pushes run on tasks of the rig, so their results are awaited with
 * Eventually, while Flush is enough for what Frame does by itself. Counts of writes, commands and
 * reports are taken before a step and compared after it, because Start has already left some of
 * its own.
 */
#include "mesh/meshcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/coding.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "mesh/frames.h"
#include "mesh/testing/fake_radio.h"

namespace brm::mesh {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FakeRadio;
using testing::kAliceKey;
using testing::kBaseKey;
using testing::kBobKey;

// Records the client's reports in order.
class Recorder : public Events {
 public:
  // Reports come from whichever thread calls Frame, from tasks and from the thread in Start, while
  // the test reads the log from its own, hence the lock in each method.
  void Confirmed(uint32_t ack) override {
    MutexLock lock(&mu_);
    log_.push_back("confirmed " + std::to_string(ack));
  }
  void ContactsChanged() override {
    MutexLock lock(&mu_);
    log_.push_back("contacts");
  }
  // The log gives the order among different kinds of report; the second list keeps the whole
  // message for checks of sender, conversation and time. One lock covers both additions, so a
  // message in one is also in the other once the lock is free.
  void Received(const Message& m) override {
    MutexLock lock(&mu_);
    log_.push_back("received " + m.text);
    received_.push_back(m);
  }
  std::vector<std::string> Log() const {
    MutexLock lock(&mu_);
    return log_;
  }
  std::vector<Message> Messages() const {
    MutexLock lock(&mu_);
    return received_;
  }
  // Matches whole entries, so "confirmed 7" does not count "confirmed 77".
  size_t Count(std::string_view entry) const {
    MutexLock lock(&mu_);
    return std::count(log_.begin(), log_.end(), entry);
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> log_ GUARDED_BY(mu_);
  std::vector<Message> received_ GUARDED_BY(mu_);
};

constexpr int64_t kNow = 1714564800;  // 2024-05-01T12:00:00Z

// One client over a connected fake radio, with a clock that moves only
// when told and a count of the tasks the client started.
class ClientRig {
 public:
  // The client must exist before it is attached, and be attached before the radio connects, so
  // that frames have somewhere to go. Start is left to the test, which first scripts the radio.
  explicit ClientRig(std::chrono::nanoseconds timeout = 5s) {
    MeshCoreOptions opts;
    // Counts the request before the task starts, so the number is already right when Frame
    // returns.
    opts.spawn = [this](std::function<void()> fn) {
      ++spawned;
      return tasks_.Go(std::move(fn));
    };
    opts.timeout = timeout;
    // Reads the atomic at each call, so a test can move the clock of a running client by assigning
    // to now.
    opts.now = [this] { return Time::FromUnix(now.load()); };
    client = NewMeshCore(radio, &events, std::move(opts));
    radio->AttachClient(client.get());
    EXPECT_TRUE(radio->Connect("radio-1").ok());
    EXPECT_TRUE(radio->Flush());
  }
  // The order matters: frames are cut off first, then Close fails the exchanges still waiting, and
  // only then are the tasks joined. Without Close, the join could last until a silenced exchange
  // reaches its time-out.
  ~ClientRig() {
    radio->Detach();
    client->Close();
    tasks_.Wait();
  }

  std::shared_ptr<FakeRadio> radio = std::make_shared<FakeRadio>();
  // Declared before the client and the task group and therefore destroyed after them, as a task
  // may report until it ends.
  Recorder events;
  std::shared_ptr<MeshCore> client;
  std::atomic<int64_t> now{kNow};
  std::atomic<int> spawned{0};

 private:
  TaskGroup tasks_;  // last: joined before the rest goes
};

// The parentheses matter: they ask for n copies of code, where braces would mean a list of the two
// values.
std::vector<uint8_t> Repeat(uint8_t code, int n) {
  return std::vector<uint8_t>(n, code);
}

// The commands of a complete start-up in order. syncs counts requests for a message, not messages:
// the answer "no more" takes one too, so one waiting message means 2, and 4 + 8 + 2 = 14 commands
// in all.
std::vector<uint8_t> StartCommands(int syncs) {
  std::vector<uint8_t> want = {kCmdDeviceQuery, kCmdAppStart, kCmdSetClock,
                               kCmdListContacts};
  for (uint8_t c : Repeat(kCmdChannelInfo, 8)) want.push_back(c);
  for (uint8_t c : Repeat(kCmdNextMessage, syncs)) want.push_back(c);
  return want;
}

TEST(MeshCoreStartTest, RunsTheStartUpSequence) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  rig.radio->QueueMessage(testing::DirectMessageFrame(kAliceKey, 7, "hi"));
  ASSERT_TRUE(rig.client->Start().ok());

  // Read without waiting, as the first sync runs inside Start and not on a task. The 2 stands for
  // "hi" and the "no more" after it.
  EXPECT_EQ(rig.radio->Commands(), StartCommands(2));
  EXPECT_EQ(rig.radio->Writes()[0], DeviceQueryFrame());
  EXPECT_EQ(rig.radio->Writes()[1], AppStartFrame());
  // The clock sent to the radio is that of the options, not the system's.
  EXPECT_EQ(rig.radio->ClockSet(), kNow);
  ASSERT_TRUE(rig.client->Self());
  EXPECT_EQ(rig.client->Self()->name, "Base Camp");
  EXPECT_EQ(rig.client->Self()->key, kBaseKey);
  EXPECT_EQ(rig.client->Contacts().size(), 3u);
  std::vector<Channel> channels = rig.client->Channels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].name, "Public");
  EXPECT_EQ(channels[1].index, 1);
  // The table is reported before the first sync, which names the sender.
  EXPECT_EQ(rig.events.Log(),
            (std::vector<std::string>{"contacts", "received hi"}));
  EXPECT_EQ(rig.events.Messages()[0].from, "Alice");
}

TEST(MeshCoreStartTest, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeRadio&)> script;
    std::string error;
    // Whether the identity outlives the failure: true for the cases that fail after the
    // application start was answered properly.
    bool self_kept = false;
  } cases[] = {
      {"device query refused",
       [](FakeRadio& r) { r.AnswerError(kCmdDeviceQuery, 4); },
       "device query: the radio is busy"},
      {"device query unanswered",
       [](FakeRadio& r) { r.Silence(kCmdDeviceQuery); },
       "device query: the radio did not answer"},
      {"link down",
       [](FakeRadio& r) {
         r.Fail(FakeRadio::Op::kWrite, Error("bluetooth: write failed"));
       },
       "device query: bluetooth: write failed"},
      {"app start error of one byte",
       [](FakeRadio& r) {
         // An error frame without its code byte is still an error reply; the missing code is
         // reported as 0.
         r.Answer(kCmdAppStart, [](std::string_view) {
           return std::vector<std::string>{std::string("\x01")};
         });
       },
       "app start: the radio returned error 0"},
      {"app start answers ok",
       [](FakeRadio& r) {
         r.Answer(kCmdAppStart, [](std::string_view) {
           // The one-byte reply 0x00. Built from a count, because a plain literal would end at its
           // NUL and give an empty frame.
           return std::vector<std::string>{std::string(1, '\0')};
         });
       },
       "unexpected self info frame 0x00 (1 bytes)"},
      {"self info too short",
       [](FakeRadio& r) {
         r.Answer(kCmdAppStart, [](std::string_view) {
           // Keeps the right first byte, 0x05, and cuts the length to 57 bytes, so the length
           // alone is the reason to refuse it.
           return std::vector{
               testing::SelfInfoFrame(kBaseKey, "").substr(0, 57)};
         });
       },
       "unexpected self info frame 0x05 (57 bytes)"},
      {"contacts refused",
       [](FakeRadio& r) { r.AnswerError(kCmdListContacts, 1); },
       "contacts: the radio does not support this command", true},
      {"contact list never ends",
       [](FakeRadio& r) {
         // The frame 0x02 opens the list but does not end it, so the exchange keeps waiting for
         // more and fails by time-out, although the radio did reply.
         r.Answer(kCmdListContacts, [](std::string_view) {
           return std::vector<std::string>{std::string("\x02")};
         });
       },
       "contacts: the radio did not answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so no script or identity carries over; the short time-out keeps the
    // silent cases quick.
    ClientRig rig(200ms);
    testing::StockRadio(*rig.radio);
    c.script(*rig.radio);
    Result<void> r = rig.client->Start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(rig.client->Self().has_value(), c.self_kept);
    // Both hold for all the cases, since the channel scan and the ContactsChanged report come
    // after the last step that can fail here.
    EXPECT_TRUE(rig.client->Channels().empty());
    EXPECT_EQ(rig.events.Count("contacts"), 0u);
  }
}

TEST(MeshCoreStartTest, ClockAndDeviceAnswersDoNotMatter) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "clock unanswered" : "clock refused");
    ClientRig rig(200ms);
    testing::StockRadio(*rig.radio);
    if (silent) {
      // Costs Start one time-out of 200 ms, after which it goes on to the contact list.
      rig.radio->Silence(kCmdSetClock);
    } else {
      rig.radio->AnswerError(kCmdSetClock, 6);
    }
    // Any reply but an error will do for the device query.
    rig.radio->Answer(kCmdDeviceQuery, [](std::string_view) {
      return std::vector<std::string>{std::string("\x00", 1)};
    });
    ASSERT_TRUE(rig.client->Start().ok());
    EXPECT_EQ(rig.client->Contacts().size(), 3u);
    EXPECT_EQ(rig.client->Channels().size(), 2u);
  }
}

TEST(MeshCoreStartTest, ChannelScan) {
  ClientRig rig(200ms);
  testing::StockRadio(*rig.radio);
  // The scan asks for 0, 1, 2 and 3. The first reply is kept under number 5, the second is cut to
  // 33 bytes and skipped, the third has no name and is skipped, and silence at the fourth ends the
  // scan without failing Start.
  rig.radio->Answer(kCmdChannelInfo, [](std::string_view cmd) {
    switch (cmd[1]) {
      case 0:  // the reply's own number counts, not the one asked
        return std::vector{testing::ChannelInfoReply(5, "Five")};
      case 1:
        return std::vector{testing::ChannelInfoReply(1, "Short").substr(0, 33)};
      case 2:
        return std::vector{testing::ChannelInfoReply(2, "")};
      case 3:
        return std::vector<std::string>{};  // no answer: the scan ends
      default:
        // Would add channels named "Late" if the scan went on after the silence, and so break the
        // size check below.
        return std::vector{testing::ChannelInfoReply(cmd[1], "Late")};
    }
  });
  ASSERT_TRUE(rig.client->Start().ok());
  std::vector<Channel> channels = rig.client->Channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].index, 5);
  EXPECT_EQ(channels[0].name, "Five");
  std::vector<uint8_t> cmds = rig.radio->Commands();
  // Four requests show both rules: an unusable reply does not stop the scan, and a missing one
  // does, so 4 to 7 are not asked for.
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kCmdChannelInfo), 4);
}

TEST(MeshCoreExchangeTest, StaleRepliesAreDiscarded) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  // A "text sent" reply that no exchange asked for must not become the
  // answer of the next send.
  std::string stale = std::string("\x06\x00", 2);
  // Brings the frame to 6 bytes, the least that SendDirect accepts, so it would pass for a real
  // answer if it were still in the queue.
  AppendU32(&stale, 0xDEAD);
  rig.radio->Push(stale);
  ASSERT_TRUE(rig.radio->Flush());
  // Shows that the frame really was queued; otherwise the send below would prove nothing about
  // discarding.
  EXPECT_EQ(rig.client->PendingReplies(), 1u);
  Result<uint32_t> ack = rig.client->SendDirect(kAliceKey, "hello");
  ASSERT_TRUE(ack.ok()) << ack.error().text();
  EXPECT_EQ(*ack, rig.radio->Sent().back().ack);
  EXPECT_NE(*ack, 0xDEADu);
}

TEST(MeshCoreExchangeTest, ReplyQueueHoldsAtMost64AndNeverWaits) {
  ClientRig rig;
  // Straight from this thread: with no exchange waiting, a Frame that
  // waited for room would never return.
  for (int i = 0; i < 200; ++i) rig.client->Frame(std::string(1, '\0'));
  // Of the 200 frames, 64 stay and 136 are dropped.
  EXPECT_EQ(rig.client->PendingReplies(), kReplyQueueSize);
  // The link may reuse its buffer: the queue holds copies.
  std::string buffer = "\x04";
  // A second client, because the first one's queue is full and would drop the frame.
  ClientRig other;
  other.client->Frame(buffer);
  buffer[0] = '\x7f';
  EXPECT_EQ(other.client->PendingReplies(), 1u);
}

TEST(MeshCoreExchangeTest, EachReplyGetsTheFullTimeout) {
  ClientRig rig(600ms);
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  // Five reply frames 250 ms apart: longer in all than one time-out, but
  // never longer than one between two frames.
  rig.radio->AddContact({testing::TestKey(0x44), "Dana", 1, 2, 1});
  // Set after Start, so only the reload is slowed. The four contact frames alone span three gaps,
  // 750 ms, which is more than the 600 ms time-out, while one gap stays well below it.
  rig.radio->SetReplyGap(250ms);
  size_t before = rig.events.Count("contacts");
  rig.radio->Push(testing::ContactsChangedPush());
  ASSERT_TRUE(
      Eventually([&] { return rig.events.Count("contacts") > before; }));
  // The three stock contacts and Dana: the list was read to its end.
  EXPECT_EQ(rig.client->Contacts().size(), 4u);
}

TEST(MeshCoreExchangeTest, SilenceEndsAnExchangeAfterTheTimeout) {
  ClientRig rig(150ms);
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  rig.radio->Silence(kCmdSendChannel);
  auto started = std::chrono::steady_clock::now();
  Result<void> r = rig.client->SendChannel(0, "anyone?");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNoAnswer));
  EXPECT_EQ(r.error().text(), "the radio did not answer");
  // Only a lower bound, since a busy machine may wake the waiting thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST(MeshCorePushTest, ConfirmationsAndNewContacts) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  size_t contacts = rig.events.Count("contacts");
  rig.radio->Push(testing::ConfirmedPush(77));
  // Cutting the push to 4 bytes takes away part of the acknowledgement code, so nothing may be
  // reported from it.
  rig.radio->Push(testing::ConfirmedPush(78).substr(0, 4));  // too short
  std::string dana = testing::ContactFrame(
      {testing::TestKey(0x44), "Dana", 1, 0, 5}, kPushNewContact);
  // One byte below the smallest contact frame: it must neither enter the table nor cause a report.
  rig.radio->Push(dana.substr(0, kContactFrameSize - 1));  // too short
  rig.radio->Push(dana);
  // Flush is enough here, without Eventually, because both kinds of push are handled within Frame.
  ASSERT_TRUE(rig.radio->Flush());
  EXPECT_EQ(rig.events.Count("confirmed 77"), 1u);
  EXPECT_EQ(rig.events.Count("confirmed 78"), 0u);
  EXPECT_EQ(rig.events.Count("contacts"), contacts + 1);
  EXPECT_EQ(rig.client->Contacts().size(), 4u);
  // No exchange was needed for either.
  EXPECT_EQ(rig.radio->Commands(), StartCommands(1));
}

TEST(MeshCorePushTest, ContactReload) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  rig.radio->RemoveContact(kBobKey);
  size_t before = rig.events.Count("contacts");
  rig.radio->Push(testing::ContactsChangedPush());
  ASSERT_TRUE(
      Eventually([&] { return rig.events.Count("contacts") > before; }));
  // Three contacts less Bob: a reload replaces the table rather than adding to it, or Bob would
  // still be there.
  EXPECT_EQ(rig.client->Contacts().size(), 2u);

  // A reload that fails keeps the table and reports nothing.
  rig.radio->AnswerError(kCmdListContacts, 4);
  rig.radio->RemoveContact(kAliceKey);
  size_t writes = rig.radio->Writes().size();
  // The second of the codes that ask for a reload; the push above used the helper's.
  rig.radio->Push(std::string("\x8f"));
  ASSERT_TRUE(Eventually([&] { return rig.radio->Writes().size() > writes; }));
  ASSERT_TRUE(rig.radio->Flush());
  EXPECT_EQ(rig.events.Count("contacts"), before + 1);
  // Still 2, although the radio itself now holds one contact.
  EXPECT_EQ(rig.client->Contacts().size(), 2u);
}

TEST(MeshCorePushTest, PushFloodsStartFewTasks) {
  ClientRig rig(300ms);
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  int base = rig.spawned.load();
  // While the first reload waits for an answer that never comes, more
  // pushes of the same kind are served by the one that is pending.
  rig.radio->Silence(kCmdListContacts, 1);
  rig.radio->AddContact({testing::TestKey(0x44), "Dana", 1, 2, 1});
  size_t writes = rig.radio->Writes().size();
  rig.client->Frame(testing::ContactsChangedPush());
  // Waits until the first reload has written its command. From then on it occupies the command
  // lock, and later pushes need a reload that starts after it.
  ASSERT_TRUE(Eventually([&] { return rig.radio->Writes().size() > writes; }));
  for (int i = 0; i < 100; ++i)
    rig.client->Frame(testing::ContactsChangedPush());
  for (int i = 0; i < 100; ++i)
    rig.client->Frame(testing::MessagesWaitingPush());
  // Room for three tasks: the silenced reload, one reload waiting behind it and one sync. The 200
  // pushes must not cost more.
  EXPECT_LE(rig.spawned.load() - base, 3);
  // One reload waits behind the silenced one, and sees Dana.
  ASSERT_TRUE(Eventually([&] { return rig.client->Contacts().size() == 4; }));
}

TEST(MeshCoreSyncTest, FetchesUntilNoMore) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  // The last argument, 12, arrives as an SNR of 3, a quarter of the raw value.
  rig.radio->QueueMessage(
      testing::DirectMessageFrame(kAliceKey, 100, "from alice", 0, 12));
  // The 1 marks a text that is not reported. It is still fetched, so it counts among the requests
  // below, but only three of the four messages reach the receiver.
  rig.radio->QueueMessage(
      testing::DirectMessageFrame(kAliceKey, 101, "a command", 1));
  rig.radio->QueueMessage(
      testing::DirectMessageFrame(testing::TestKey(0x99), 102, "stranger"));
  rig.radio->QueueMessage(testing::ChannelMessageFrame(0, 103, "Zed: all"));
  rig.radio->Push(testing::MessagesWaitingPush());
  ASSERT_TRUE(Eventually([&] { return rig.events.Messages().size() == 3; }));
  ASSERT_TRUE(rig.radio->Flush());
  std::vector<Message> got = rig.events.Messages();
  EXPECT_EQ(got[0].from, "Alice");
  // A conversation with a contact is named by the first 12 hex digits of the key, that is 6 bytes.
  EXPECT_EQ(got[0].conv, "c:" + kAliceKey.substr(0, 12));
  EXPECT_EQ(got[0].snr, 3);
  EXPECT_EQ(got[0].time, Time::FromUnix(100));
  EXPECT_EQ(got[1].from, "");  // no contact has this key prefix
  // A sender without a contact still gets a conversation, since its name needs only the key
  // prefix.
  EXPECT_EQ(got[1].conv, "c:" + testing::TestKey(0x99).substr(0, 12));
  // Taken from the text itself: "Zed: all" holds the sender before the colon.
  EXPECT_EQ(got[2].from, "Zed");
  EXPECT_EQ(got[2].conv, "ch:0");
  std::vector<uint8_t> cmds = rig.radio->Commands();
  // Four messages and the "no more" answer after the start-up's sync.
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), kCmdNextMessage), 1 + 5);
}

TEST(MeshCoreSyncTest, PushAtTheEndOfASyncIsNotLost) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  // The radio says "no more" and, right behind it, that a new message
  // waits: the push arrives while the sync is still finishing.
  std::atomic<int> calls{0};
  // Replaces the stock answer after Start, so calls counts only the requests of this sync:
  // "first", "no more" with the push behind it, "second", then the final "no more".
  rig.radio->Answer(kCmdNextMessage, [&](std::string_view) {
    switch (calls++) {
      case 0:
        return std::vector{testing::ChannelMessageFrame(1, 200, "first")};
      case 1:
        return std::vector{std::string("\x0a"), testing::MessagesWaitingPush()};
      case 2:
        return std::vector{testing::ChannelMessageFrame(1, 201, "second")};
      default:
        return std::vector{std::string("\x0a")};
    }
  });
  rig.radio->Push(testing::MessagesWaitingPush());
  ASSERT_TRUE(Eventually([&] { return rig.events.Messages().size() == 2; }));
  EXPECT_EQ(rig.events.Messages()[1].text, "second");
  // The fourth request proves that the sync asked again until a "no more" came without a push
  // behind it.
  ASSERT_TRUE(Eventually([&] { return calls.load() == 4; }));
  ASSERT_TRUE(rig.radio->Flush());
  // Still two: the extra round delivered nothing twice.
  EXPECT_EQ(rig.events.Messages().size(), 2u);
}

TEST(MeshCoreSyncTest, FailureStopsQuietlyAndTheNextPushStartsAgain) {
  ClientRig rig(150ms);
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  rig.radio->QueueMessage(testing::ChannelMessageFrame(0, 1, "later"));
  // Only the next request goes unanswered; the one after the second push gets the queued message.
  rig.radio->Silence(kCmdNextMessage, 1);
  size_t writes = rig.radio->Writes().size();
  rig.radio->Push(testing::MessagesWaitingPush());
  ASSERT_TRUE(Eventually([&] { return rig.radio->Writes().size() > writes; }));
  // The silenced sync gives up; the message waits for the next push.
  std::this_thread::sleep_for(300ms);
  // A failed sync does not try again by itself, so the message is still in the radio.
  EXPECT_TRUE(rig.events.Messages().empty());
  // Twice the 150 ms time-out has passed, so the failed sync must have given up its mark. If the
  // mark stayed set, this push would start no new sync.
  rig.radio->Push(testing::MessagesWaitingPush());
  ASSERT_TRUE(Eventually([&] { return rig.events.Messages().size() == 1; }));
}

TEST(MeshCoreSendTest, DirectText) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  Result<uint32_t> ack = rig.client->SendDirect(kAliceKey, "meet at 5");
  ASSERT_TRUE(ack.ok()) << ack.error().text();
  ASSERT_EQ(rig.radio->Sent().size(), 1u);
  testing::SentText sent = rig.radio->Sent()[0];
  // The number given to the caller is the one the radio chose, which a later confirmation push is
  // matched by.
  EXPECT_EQ(sent.ack, *ack);
  EXPECT_EQ(sent.key_prefix, kAliceKey.substr(0, 12));
  EXPECT_EQ(sent.text, "meet at 5");
  EXPECT_EQ(sent.stamp, kNow);
  // Compares the whole frame; the checks above look only at the fields the fake radio took from
  // it.
  EXPECT_EQ(rig.radio->Writes().back(),
            DirectTextFrame(kNow, *HexDecode(kAliceKey), "meet at 5"));
}

TEST(MeshCoreSendTest, StampsAlwaysIncrease) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  ASSERT_TRUE(rig.client->SendDirect(kAliceKey, "one").ok());
  ASSERT_TRUE(rig.client->SendChannel(0, "two").ok());  // the same second
  rig.now = kNow - 3600;                                // the clock goes back
  ASSERT_TRUE(rig.client->SendDirect(kBobKey, "three").ok());
  rig.now = kNow + 60;
  ASSERT_TRUE(rig.client->SendChannel(1, "four").ok());
  std::vector<uint32_t> stamps;
  for (const testing::SentText& s : rig.radio->Sent())
    stamps.push_back(s.stamp);
  // A stamp is the clock or the last stamp plus one, whichever is greater, with one sequence for
  // direct and channel texts. The same second gives kNow + 1, the clock an hour back gives kNow +
  // 2, and at kNow + 60 the clock leads again. The first is plain kNow, so setting the radio's
  // clock uses up no stamp.
  EXPECT_EQ(stamps,
            (std::vector<uint32_t>{kNow, kNow + 1, kNow + 2, kNow + 60}));
}

TEST(MeshCoreSendTest, Refusals) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  size_t writes = rig.radio->Writes().size();
  // Drops the acknowledgement code, so that the cases below need only success or the error.
  auto direct = [&](std::string key, std::string text) -> Result<void> {
    Result<uint32_t> r = rig.client->SendDirect(key, text);
    if (!r.ok()) return r.error();
    return Ok();
  };
  // Key, text and expected error. Each row breaks one rule; the 161 bytes are one over the limit,
  // and the text with a NUL is given its length so that it is not cut at "a".
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"zz" + kAliceKey.substr(2), "x", "bad contact key"},
      {kAliceKey.substr(0, 10), "x", "bad contact key"},  // 5 bytes
      {kAliceKey.substr(0, 13), "x", "bad contact key"},  // odd length
      {kAliceKey, "  ", "the message is empty"},
      {kAliceKey, std::string(161, 'a'),
       "the message is 161 bytes; the radio carries at most 160"},
      {kAliceKey, std::string("a\0b", 3), "the message has a NUL character"},
  };
  for (const auto& [key, text, error] : refused) {
    SCOPED_TRACE(error);
    Result<void> r = direct(key, text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), error);
  }
  // A key of 6 bytes is enough: the radio addresses by that prefix.
  EXPECT_TRUE(direct(kAliceKey.substr(0, 12), "short key").ok());
  Result<void> unknown = rig.client->SendChannel(5, "hello");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "the radio does not know channel 5");
  // Cut to one byte, 256 would be 0, a channel this radio has, and the text would go out there.
  // The number must be checked before it is narrowed.
  Result<void> wrapped = rig.client->SendChannel(256, "hello");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().text(), "the radio does not know channel 256");
  // None of the refusals reached the radio.
  EXPECT_EQ(rig.radio->Writes().size(), writes + 1);
}

TEST(MeshCoreSendTest, RadioAnswers) {
  ClientRig rig;
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  // The radio's own refusal.
  Result<uint32_t> stranger =
      rig.client->SendDirect(testing::TestKey(0x99), "hello?");
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().text(),
            "the radio does not know that contact or channel");
  // The error carries the radio's code as well as its text, so a caller can tell the cases apart
  // without comparing strings.
  ASSERT_NE(stranger.error().As<ErrCode>(), nullptr);
  EXPECT_EQ(stranger.error().As<ErrCode>()->code, 2);
  // Replies of the wrong kind.
  rig.radio->Answer(kCmdSendDirect, [](std::string_view) {
    // The right kind of reply, but one byte short of a full acknowledgement code; it must fail
    // rather than yield a number from partial data.
    return std::vector{std::string("\x06\x00\x01\x02\x03", 5)};  // 5 bytes
  });
  Result<uint32_t> short_sent = rig.client->SendDirect(kAliceKey, "x");
  ASSERT_FALSE(short_sent.ok());
  EXPECT_EQ(short_sent.error().text(), "unexpected reply 0x06");
  rig.radio->Answer(kCmdSendChannel, [](std::string_view) {
    // Neither success, 0x00, nor an error reply, 0x01, so the send fails and names the code it
    // got.
    return std::vector{std::string("\x12")};
  });
  Result<void> channel = rig.client->SendChannel(0, "x");
  ASSERT_FALSE(channel.ok());
  EXPECT_EQ(channel.error().text(), "unexpected reply 0x12");
}

TEST(MeshCoreCloseTest, EndsWaitingExchangesAndWritesNothingMore) {
  // The time-out is far longer than the 2 s allowed below, so only Close can end the exchange in
  // time.
  ClientRig rig(10s);
  testing::StockRadio(*rig.radio);
  ASSERT_TRUE(rig.client->Start().ok());
  rig.radio->Silence(kCmdSendChannel);
  std::atomic<bool> done{false};
  // Needs no lock: the sender writes it, and it is read only after the join.
  Result<void> waited = Ok();
  std::thread sender([&] {
    waited = rig.client->SendChannel(0, "hello");
    done = true;
  });
  // Closing before the command is out would test a refused exchange instead of a waiting one.
  ASSERT_TRUE(Eventually(
      [&] { return rig.radio->Commands().back() == kCmdSendChannel; }));
  rig.client->Close();
  ASSERT_TRUE(Eventually([&] { return done.load(); }, 2s));
  sender.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().Is(ErrClosed));
  size_t writes = rig.radio->Writes().size();
  EXPECT_TRUE(rig.client->SendDirect(kAliceKey, "x").error().Is(ErrClosed));
  // On an open client this push would start a sync and so a write, and the next one would report a
  // confirmation. The pause gives a wrongly started task time to show itself.
  rig.client->Frame(testing::MessagesWaitingPush());
  rig.client->Frame(testing::ConfirmedPush(5));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.radio->Writes().size(), writes);
  EXPECT_EQ(rig.events.Count("confirmed 5"), 0u);
}

}  // namespace
}  // namespace brm::mesh
