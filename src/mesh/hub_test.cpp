#include "mesh/hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "mesh/frames.h"
#include "mesh/testing/fake_radio.h"

namespace brm::mesh {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::FakeRadio;
using testing::kAliceKey;
using testing::kBobKey;

constexpr int64_t kNow = 1714564800;  // 2024-05-01T12:00:00Z

std::string Conv(const std::string& key) { return "c:" + key.substr(0, 12); }

class MeshHubTest : public ::testing::Test {
 protected:
  // A hub on the test's folder over a fake radio holding the sample
  // radio's tables.
  void Make(std::chrono::nanoseconds timeout = 5s) {
    rig_.reset();
    HubOptions opts;
    opts.timeout = timeout;
    opts.now = [this] { return Time::FromUnix(now_.load()); };
    rig_ = std::make_unique<testing::FakeRadioHub>(dir_.path(), opts);
    testing::StockRadio(radio());
  }
  void MakeConnected() {
    Make();
    ASSERT_TRUE(rig_->ConnectAndWait());
  }
  Hub& hub() { return *rig_->hub; }
  FakeRadio& radio() { return *rig_->radio; }
  std::string File() const { return dir_.File("messages.json"); }
  json::Value Stored() const {
    Result<std::string> data = ReadFile(File());
    if (!data.ok()) return json::Value();
    return *json::Parse(*data);
  }
  // Lets the radio deliver one message to the hub through a sync.
  void Deliver(std::string frame) {
    size_t before = Received();
    radio().QueueMessage(std::move(frame));
    radio().Push(testing::MessagesWaitingPush());
    ASSERT_TRUE(Eventually([&] { return Received() > before; }));
  }
  size_t Received() {
    size_t n = 0;
    for (const Conversation& c : hub().Conversations()) n += c.unread;
    return n;
  }
  const Conversation* Find(const std::vector<Conversation>& convs,
                           std::string_view id) {
    for (const Conversation& c : convs) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  testutil::TempDir dir_;
  std::atomic<int64_t> now_{kNow};
  std::unique_ptr<testing::FakeRadioHub> rig_;
};

TEST_F(MeshHubTest, ScanFindsRadiosStrongestFirst) {
  Make();
  radio().Offer({"aa", "Weak", -90, Time()});
  radio().Offer({"bb", "Strong", -40, Time::FromUnix(5)});
  radio().Offer({"aa", "Weak again", -60, Time()});  // replaces the first
  ASSERT_TRUE(hub().Scan(true).ok());
  ASSERT_TRUE(radio().Flush());
  mesh::State s = hub().State();
  EXPECT_TRUE(s.scanning);
  ASSERT_EQ(s.found.size(), 2u);
  EXPECT_EQ(s.found[0].name, "Strong");
  EXPECT_EQ(s.found[0].seen, Time::FromUnix(5));
  EXPECT_EQ(s.found[1].name, "Weak again");
  EXPECT_EQ(s.found[1].seen, Time::FromUnix(kNow));  // stamped when seen

  // Turning the scan on again starts an empty list.
  radio().Fail(FakeRadio::Op::kScan, Error("bluetooth is off"));
  Result<void> again = hub().Scan(true);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "bluetooth is off");
  EXPECT_TRUE(hub().State().found.empty());
  EXPECT_TRUE(hub().State().scanning);  // stays as set
  ASSERT_FALSE(hub().Scan(false).ok());
  EXPECT_FALSE(hub().State().scanning);
}

TEST_F(MeshHubTest, ConnectRunsTheStartUp) {
  Make();
  radio().Offer({"radio-1", "T-Echo", -50, Time()});
  ASSERT_TRUE(hub().Scan(true).ok());
  ASSERT_TRUE(radio().Flush());
  radio().Silence(kCmdAppStart, 1);  // holds the start-up until we looked
  ASSERT_TRUE(hub().Connect("radio-1").ok());
  mesh::State s = hub().State();
  EXPECT_TRUE(s.connecting);
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.scanning);
  EXPECT_EQ(s.device, "T-Echo");
  EXPECT_EQ(radio().Connects(), std::vector<std::string>{"radio-1"});
  EXPECT_EQ(json::GetString(Stored(), "last_device"), "radio-1");
  // Reconnect does nothing while connecting.
  ASSERT_TRUE(hub().Reconnect().ok());
  EXPECT_EQ(radio().Connects().size(), 1u);
}

TEST_F(MeshHubTest, FailedStartUpKeepsTheClient) {
  Make(300ms);
  radio().Silence(kCmdListContacts, 1);
  ASSERT_TRUE(hub().Connect("radio-1").ok());
  ASSERT_TRUE(Eventually([&] { return !hub().State().connecting; }));
  mesh::State s = hub().State();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.error, "contacts: the radio did not answer");
  EXPECT_EQ(s.device, "");  // the id was not in the found list
  EXPECT_FALSE(s.self);     // only a successful start-up sets it
  EXPECT_TRUE(hub().Send("ch:0", "hi").error().Is(ErrNoRadio));
  // The next connection of the link starts afresh.
  ASSERT_TRUE(rig_->ConnectAndWait("radio-1"));
  s = hub().State();
  EXPECT_EQ(s.error, "");
  ASSERT_TRUE(s.self);
  EXPECT_EQ(s.self->name, "Base Camp");
  EXPECT_EQ(s.self->key, testing::kBaseKey);
}

TEST_F(MeshHubTest, RefusedAttemptAndLinkErrors) {
  Make();
  radio().RefuseNextConnect("pairing failed");
  ASSERT_TRUE(hub().Connect("radio-9").ok());
  ASSERT_TRUE(radio().Flush());
  mesh::State s = hub().State();
  EXPECT_FALSE(s.connecting);
  EXPECT_EQ(s.error, "pairing failed");

  radio().Fail(FakeRadio::Op::kConnect, Error("no such radio"));
  Result<void> c = hub().Connect("radio-9");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "no such radio");
  EXPECT_TRUE(hub().State().connecting);  // until the link reports
  radio().Fail(FakeRadio::Op::kDisconnect, Error("busy"));
  EXPECT_EQ(hub().Disconnect().error().text(), "busy");
}

TEST_F(MeshHubTest, DisconnectionKeepsIdentityAndFailsSending) {
  // A message the loader reads as still sending.
  ASSERT_TRUE(WriteFileAtomic(
                  File(), R"({"messages":[{"id":"1","conv":"ch:0","out":)"
                          R"(true,"text":"x","time":"2024-05-01T12:00:00Z",)"
                          R"("status":"sending"}]})")
                  .ok());
  MakeConnected();
  radio().Drop("out of range");
  ASSERT_TRUE(radio().Flush());
  mesh::State s = hub().State();
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.connecting);
  EXPECT_EQ(s.error, "out of range");
  ASSERT_TRUE(s.self);
  EXPECT_EQ(s.self->name, "Base Camp");
  EXPECT_EQ(hub().Messages("ch:0")[0].status, "failed");
  EXPECT_TRUE(hub().Send("garbage", "hi").error().Is(ErrNoRadio));
  // Without a radio only conversations with messages remain.
  std::vector<Conversation> convs = hub().Conversations();
  ASSERT_EQ(convs.size(), 1u);
  EXPECT_EQ(convs[0].name, "Channel 0");
  // Reconnect goes back to the remembered radio, without saving.
  std::string saved = *ReadFile(File());
  ASSERT_TRUE(hub().Reconnect().ok());
  EXPECT_EQ(radio().Connects(),
            (std::vector<std::string>{"radio-1", "radio-1"}));
  EXPECT_TRUE(hub().State().connecting);
  EXPECT_EQ(*ReadFile(File()), saved);
  ASSERT_TRUE(Eventually([&] { return hub().State().connected; }));
}

TEST_F(MeshHubTest, DisconnectForgetsTheRadio) {
  MakeConnected();
  ASSERT_TRUE(hub().Disconnect().ok());
  EXPECT_EQ(radio().Disconnects(), 1);
  EXPECT_FALSE(json::Find(Stored(), "last_device"));
  ASSERT_TRUE(radio().Flush());  // the link reports the end
  EXPECT_FALSE(hub().State().connected);
  ASSERT_TRUE(hub().Reconnect().ok());
  EXPECT_EQ(radio().Connects().size(), 1u);
  EXPECT_FALSE(hub().State().connecting);
}

TEST_F(MeshHubTest, ReceivedMessagesCountAsUnreadUntilRead) {
  MakeConnected();
  for (const char* text : {"one", "two", "three"}) {
    Deliver(testing::DirectMessageFrame(kAliceKey, 1700000000, text));
  }
  ASSERT_TRUE(hub().Send(Conv(kAliceKey), "reply").ok());
  std::vector<Conversation> convs = hub().Conversations();
  const Conversation* alice = Find(convs, Conv(kAliceKey));
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->unread, 3);  // the sent text does not count
  EXPECT_EQ(alice->last, "reply");
  std::vector<Message> msgs = hub().Messages(Conv(kAliceKey));
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].text, "one");
  EXPECT_EQ(msgs[0].from, "Alice");
  EXPECT_EQ(msgs[0].id.size(), 16u);
  EXPECT_NE(msgs[0].id, msgs[1].id);
  EXPECT_EQ(Find(hub().Conversations(), Conv(kAliceKey))->unread, 0);
  EXPECT_TRUE(hub().Messages("ch:7").empty());
}

TEST_F(MeshHubTest, ConversationList) {
  MakeConnected();
  const std::string stranger = testing::TestKey(0x99);
  // Team gets a message from Ann; channel 5 is not one the radio listed; a
  // stranger writes directly.
  Deliver(testing::ChannelMessageFrame(1, 1700000500, "Ann: supper at 6"));
  Deliver(testing::ChannelMessageFrame(5, 1700000400, "lost channel"));
  Deliver(testing::DirectMessageFrame(stranger, 1600000000, "hello"));
  std::vector<Conversation> convs = hub().Conversations();
  std::vector<std::string> ids;
  for (const Conversation& c : convs) ids.push_back(c.id);
  // Channels first, then by time: Team and channel 5 have messages,
  // Public has none (the zero time); Alice was heard, the stranger's
  // message is older, Bob was never heard; the repeater is not listed.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"ch:1", "ch:5", "ch:0", Conv(kAliceKey),
                                      Conv(stranger), Conv(kBobKey)}));
  EXPECT_EQ(convs[0].name, "Team");
  EXPECT_TRUE(convs[0].channel);
  EXPECT_EQ(convs[0].last, "Ann: supper at 6");
  EXPECT_EQ(convs[0].time, Time::FromUnix(1700000500));
  EXPECT_EQ(convs[1].name, "Channel 5");
  EXPECT_TRUE(convs[1].channel);
  EXPECT_EQ(convs[2].name, "Public");
  EXPECT_TRUE(convs[2].time.IsZero());
  EXPECT_EQ(convs[3].name, "Alice");
  EXPECT_EQ(convs[3].hops, 1);
  EXPECT_EQ(convs[3].time, Time::FromUnix(1700000000));
  EXPECT_EQ(convs[4].name, "Contact " + stranger.substr(0, 12));
  EXPECT_EQ(convs[4].hops, 0);
  EXPECT_EQ(convs[4].unread, 1);
  EXPECT_EQ(convs[5].name, "Bob");
  EXPECT_EQ(convs[5].hops, -1);

  // Without the radio, only conversations with messages stay; one known
  // only from a named sender's message is named after the sender.
  Deliver(testing::DirectMessageFrame(kAliceKey, 1700000600, "hi"));
  radio().Drop("");
  ASSERT_TRUE(radio().Flush());
  convs = hub().Conversations();
  ids.clear();
  for (const Conversation& c : convs) ids.push_back(c.name);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"Channel 1", "Channel 5", "Alice",
                                      "Contact " + stranger.substr(0, 12)}));
  EXPECT_EQ(convs[0].last, "Ann: supper at 6");
}

TEST_F(MeshHubTest, SendRefusals) {
  MakeConnected();
  // Two contacts whose keys share the 6 bytes a direct text is addressed
  // by: the radio could not tell them apart.
  std::string twin = kBobKey.substr(0, 12) + testing::TestKey(0x11).substr(12);
  radio().Push(
      testing::ContactFrame({twin, "Bob's twin", 1, 0, 0}, kPushNewContact));
  ASSERT_TRUE(radio().Flush());  // a new contact is taken in at once
  const std::pair<std::string, std::string> cases[] = {
      {"ch:", "bad channel \"ch:\""},
      {"ch:x1", "bad channel \"ch:x1\""},
      {"ch:256", "bad channel \"ch:256\""},
      {"ch:-1", "bad channel \"ch:-1\""},
      {"ch:99999999999999999999", "bad channel \"ch:99999999999999999999\""},
      {"ch:5", "the radio does not know channel 5"},
      {Conv(testing::TestKey(0x99)), "the radio does not know this contact"},
      {Conv(kBobKey),
       "the radio knows several contacts for \"" + Conv(kBobKey) + "\""},
      {"c:", "bad conversation \"c:\""},
      {"c:a1a1", "bad conversation \"c:a1a1\""},
      {"c:" + AsciiUpper(kAliceKey.substr(0, 12)),
       "bad conversation \"c:" + AsciiUpper(kAliceKey.substr(0, 12)) + "\""},
      {Conv(kAliceKey) + "00",
       "bad conversation \"" + Conv(kAliceKey) + "00\""},
      {"x:1", "bad conversation \"x:1\""},
      {"", "bad conversation \"\""},
  };
  for (const auto& [conv, error] : cases) {
    SCOPED_TRACE(conv);
    Result<Message> r = hub().Send(conv, "hello");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), error);
    EXPECT_FALSE(r.error().Is(ErrNoRadio));
  }
  // The client's checks come through as they are.
  EXPECT_EQ(hub().Send("ch:0", "   ").error().text(), "the message is empty");
  EXPECT_TRUE(radio().Sent().empty());
  EXPECT_FALSE(json::Find(Stored(), "messages")->is_array());
}

TEST_F(MeshHubTest, SendStoresWhatTheRadioTook) {
  MakeConnected();
  now_ = kNow + 10;
  Result<Message> direct = hub().Send(Conv(kAliceKey), "on my way");
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  EXPECT_TRUE(direct->out);
  EXPECT_EQ(direct->status, "sent");
  EXPECT_EQ(direct->from, "Base Camp");
  EXPECT_EQ(direct->time, Time::FromUnix(kNow + 10));
  EXPECT_EQ(direct->ack, radio().Sent()[0].ack);
  EXPECT_EQ(radio().Sent()[0].key_prefix, kAliceKey.substr(0, 12));
  // Anything after the channel number is not read.
  Result<Message> channel = hub().Send("ch:1x", "all well");
  ASSERT_TRUE(channel.ok()) << channel.error().text();
  EXPECT_EQ(channel->ack, 0u);
  EXPECT_EQ(radio().Sent()[1].channel_index, 1);
  json::Value stored = Stored();
  ASSERT_EQ(stored["messages"].size(), 2u);
  EXPECT_EQ(stored["messages"][0]["ack"], direct->ack);
  EXPECT_EQ(stored["messages"][1]["conv"], "ch:1x");
  // A radio's refusal stores nothing.
  radio().AnswerError(kCmdSendDirect, 3);
  Result<Message> full = hub().Send(Conv(kBobKey), "x");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(),
            "the radio's table is full, or the message is too long");
  EXPECT_EQ(Stored()["messages"].size(), 2u);
}

TEST_F(MeshHubTest, Confirmations) {
  MakeConnected();
  radio().Answer(kCmdSendDirect, [](std::string_view) {
    std::string sent = std::string("\x06\x00", 2);
    sent += std::string("\x2a\0\0\0", 4);  // every text gets code 42
    return std::vector{sent};
  });
  ASSERT_TRUE(hub().Send(Conv(kAliceKey), "first").ok());
  ASSERT_TRUE(hub().Send(Conv(kAliceKey), "second").ok());
  ASSERT_TRUE(hub().Send("ch:0", "to all").ok());  // ack 0
  auto statuses = [&] {
    std::vector<std::string> out;
    for (const Message& m : hub().Messages(Conv(kAliceKey))) {
      out.push_back(m.status);
    }
    out.push_back(hub().Messages("ch:0")[0].status);
    return out;
  };
  // A code that matches nothing changes nothing and writes nothing.
  std::filesystem::remove(File());
  hub().Confirmed(7);
  hub().Confirmed(0);  // channel texts have no receipt
  EXPECT_FALSE(Exists(File()));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"sent", "sent", "sent"}));
  radio().Push(testing::ConfirmedPush(42));
  ASSERT_TRUE(radio().Flush());
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"sent", "delivered", "sent"}));
  EXPECT_TRUE(Exists(File()));
  hub().Confirmed(42);
  hub().Confirmed(42);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"delivered", "delivered", "sent"}));
}

TEST_F(MeshHubTest, HistorySurvivesARestart) {
  MakeConnected();
  Deliver(testing::ChannelMessageFrame(0, 1700000000, "Zed: hi", 9));
  Result<Message> sent = hub().Send(Conv(kAliceKey), "hello");
  ASSERT_TRUE(sent.ok());
  std::vector<Message> before = hub().Messages("ch:0");

  Make();  // a new hub on the same folder
  std::vector<Message> after = hub().Messages("ch:0");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_EQ(after[0].from, "Zed");
  EXPECT_EQ(after[0].snr, 2.25);
  EXPECT_EQ(after[0].time, Time::FromUnix(1700000000));
  EXPECT_EQ(Find(hub().Conversations(), "ch:0")->unread, 0);  // not stored
  // The confirmation of a text sent before the restart still matches.
  hub().Confirmed(sent->ack);
  EXPECT_EQ(hub().Messages(Conv(kAliceKey))[0].status, "delivered");
  // The remembered radio too.
  ASSERT_TRUE(hub().Reconnect().ok());
  EXPECT_EQ(radio().Connects(), std::vector<std::string>{"radio-1"});
}

TEST_F(MeshHubTest, StoredForm) {
  Make();
  EXPECT_FALSE(Exists(File()));
  ASSERT_TRUE(hub().Disconnect().ok());
  // Compact, and no messages is null.
  EXPECT_EQ(*ReadFile(File()), R"({"messages":null})");
  for (const std::string& bad :
       {std::string("not json"), std::string("[1,2]"),
        std::string(R"({"messages":{"id":"x"},"last_device":7})")}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(WriteFileAtomic(File(), bad).ok());
    Make();
    EXPECT_TRUE(hub().Conversations().empty());
    ASSERT_TRUE(hub().Reconnect().ok());
    EXPECT_TRUE(radio().Connects().empty());
  }
}

TEST_F(MeshHubTest, KeepsTheNewest5000) {
  json::Value list = json::Value::array();
  for (int i = 0; i < 5001; ++i) {
    Message m;
    m.id = Sprintf("%016d", i);
    m.conv = "ch:0";
    m.text = "old";
    m.time = Time::FromUnix(1700000000 + i);
    list.push_back(StoredMessageJson(m));
  }
  json::Value doc = json::Value::object();
  doc["messages"] = list;
  ASSERT_TRUE(WriteFileAtomic(File(), json::Dump(doc)).ok());
  MakeConnected();  // the connect saves
  json::Value stored = Stored()["messages"];
  ASSERT_EQ(stored.size(), kMaxStoredMessages);
  EXPECT_EQ(stored[0]["id"], Sprintf("%016d", 1));
  Deliver(testing::ChannelMessageFrame(0, 1, "new"));
  // The sync saves after it has counted the message.
  ASSERT_TRUE(Eventually([&] {
    return Stored()["messages"][kMaxStoredMessages - 1]["text"] == "new";
  }));
  stored = Stored()["messages"];
  ASSERT_EQ(stored.size(), kMaxStoredMessages);
  EXPECT_EQ(stored[0]["id"], Sprintf("%016d", 2));
  EXPECT_EQ(stored[kMaxStoredMessages - 1]["text"], "new");
  EXPECT_EQ(hub().Messages("ch:0").size(), kMaxStoredMessages);
}

TEST_F(MeshHubTest, ConcurrentSavesEndWithTheLastState) {
  Make();
  constexpr int kThreads = 6, kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Messages that arrive at the same moment on several tasks: each save
    // takes its snapshot inside the save, so whichever lands last holds
    // every message.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        Message m;
        m.conv = Sprintf("ch:%d", t);
        m.text = Sprintf("%d", round);
        hub().Received(m);
      });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(Stored()["messages"].size(), size_t((round + 1) * kThreads))
        << "round " << round;
  }
  EXPECT_FALSE(Exists(File() + ".tmp"));
}

TEST_F(MeshHubTest, DroppingTheHubEndsItsClientsTasks) {
  Make(30s);
  ASSERT_TRUE(rig_->ConnectAndWait());
  // A sync waits for an answer that never comes, on a client that the
  // hub then drops; a new client's start-up waits too.
  radio().Silence(kCmdNextMessage);
  radio().Push(testing::MessagesWaitingPush());
  ASSERT_TRUE(
      Eventually([&] { return radio().Commands().back() == kCmdNextMessage; }));
  radio().Drop("gone");
  radio().Silence(kCmdDeviceQuery);
  ASSERT_TRUE(radio().Flush());
  ASSERT_TRUE(hub().Reconnect().ok());
  ASSERT_TRUE(
      Eventually([&] { return radio().Commands().back() == kCmdDeviceQuery; }));
  auto started = std::chrono::steady_clock::now();
  rig_.reset();
  // Far less than the 30 s the exchanges would otherwise wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace brm::mesh
