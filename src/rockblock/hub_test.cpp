// The hub over the real driver and serial opener, against the scripted modem
// on a pseudo-terminal.
#include "rockblock/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "rockblock/errors.h"
#include "rockblock/frame.h"
#include "rockblock/serial.h"
#include "rockblock/testing/fake_modem.h"

namespace brm::rockblock {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using testing::FakeModem;
using ::testing::IsEmpty;

// Seven digits, so it serves equally as a contact's serial, a destination and the prefix of a
// received frame.
constexpr char kPeer[] = "7654321";

// Polls until pred holds; false after 10 s.
bool Eventually(const std::function<bool()>& pred) {
  // The steady clock is not moved by changes to the system time. The condition is tried before the
  // first sleep, so one that already holds costs no delay.
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// The ASSERT leaves only this helper; it keeps error() from being called on a success.
void ExpectInputError(const Result<void>& r, const std::string& text) {
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsInputError(r.error())) << r.error().text();
  EXPECT_EQ(r.error().text(), text);
}

// Gives each test a scripted modem and a hub that can open it. The order of the fields matters:
// hub_ comes last and so is destroyed first, which ends its tasks while the lister's and the
// pause's captures, fake_ and sleeps_, still exist.
class HubTest : public ::testing::Test {
 protected:
  // Done here and not in a constructor, because an ASSERT returns from its function and cannot be
  // used in one.
  void SetUp() override {
    Result<std::unique_ptr<FakeModem>> f = FakeModem::Start();
    ASSERT_TRUE(f.ok()) << f.error().text();
    fake_ = std::move(*f);
    hub_ = MakeHub();
  }

  // A hub whose lister offers the fake's device, with a quick ring wait and
  // pauses that only get recorded.
  std::unique_ptr<Hub> MakeHub() {
    // Each hub made here uses the same folder, so a second one loads what the first has saved. The
    // lister also offers a port that is not the fake's, so Connect has to pick by name.
    auto hub = NewHub(
        dir_.File("rockblock"), OpenSerial,
        [this]() -> Result<std::vector<std::string>> {
          return std::vector<std::string>{"/dev/ttyUSB7", fake_->device()};
        });
    // The pause runs on the hub's send task while the test reads the list on its own thread, hence
    // the mutex.
    hub->SetTestTiming(milliseconds(50), [this](std::chrono::nanoseconds d) {
      MutexLock lock(&sleeps_mu_);
      sleeps_.push_back(d);
    });
    return hub;
  }

  void Connect() {
    Result<void> r = hub_->Connect(fake_->device());
    ASSERT_TRUE(r.ok()) << r.error().text();
  }

  // An absent file and an empty one both give "", so tests that care about the difference use
  // Exists.
  std::string SettingsFile() const {
    Result<std::string> text = ReadFile(dir_.File("rockblock/rockblock.json"));
    return text.ok() ? *text : "";
  }

  // The state of the message with that id ("" when not listed).
  std::string StateOf(const std::string& id) const {
    for (const Msg& m : hub_->Messages()) {
      if (m.id == id) return m.state;
    }
    return "";
  }

  // Only the two final states count: "sent 1/2" is not equal to "sent", so a half-finished message
  // is not settled.
  bool Settled(const std::string& id) const {
    std::string s = StateOf(id);
    return s == "sent" || s.rfind("failed", 0) == 0;
  }

  testutil::TempDir dir_;
  std::unique_ptr<FakeModem> fake_;
  Mutex sleeps_mu_;
  std::vector<std::chrono::nanoseconds> sleeps_ GUARDED_BY(sleeps_mu_);
  std::unique_ptr<Hub> hub_;
};

TEST_F(HubTest, ConnectRefusesWhatTheListerDoesNotOffer) {
  // Stands for a platform without serial ports: the lister itself fails, and Connect must hand
  // that error on.
  auto unsupported = NewHub(
      dir_.path(), OpenSerial,
      []() -> Result<std::vector<std::string>> { return ErrUnsupported; });
  Result<void> r = unsupported->Connect("/dev/ttyUSB0");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrUnsupported));
  EXPECT_EQ(r.error().text(), "RockBLOCK serial ports are not supported here");
  EXPECT_EQ(unsupported->Status().state, "disconnected");
  // A lister's error is returned but not kept, unlike a failure to open the port or start the
  // modem.
  EXPECT_EQ(unsupported->Status().error, "");
  EXPECT_TRUE(unsupported->Ports().error().Is(ErrUnsupported));

  auto two =
      NewHub(dir_.path(), OpenSerial, []() -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"COM3", "COM4"};
      });
  ExpectInputError(two->Connect("COM5"), "Pick a serial port from the list.");
  // The name must match exactly; it is not trimmed, so one space at the end is enough to refuse
  // it.
  ExpectInputError(two->Connect("COM3 "), "Pick a serial port from the list.");

  // With neither an opener nor a lister, connecting is refused while listing gives an empty list
  // and no error.
  auto none = NewHub(dir_.path(), nullptr, nullptr);
  ExpectInputError(none->Connect("COM3"), "Pick a serial port from the list.");
  Result<std::vector<std::string>> ports = none->Ports();
  ASSERT_TRUE(ports.ok());
  EXPECT_THAT(*ports, IsEmpty());
  // All these refusals come before Save. These hubs work in the temporary folder itself, so the
  // file would be right there.
  EXPECT_FALSE(Exists(dir_.File("rockblock.json")));
}

TEST_F(HubTest, AFailedStartIsKeptAsTheErrorUntilAConnectSucceeds) {
  // The port opens but the start command is answered with ERROR, so Connect fails after it already
  // holds a stream.
  fake_->ReplyOnce("AT&K0", "\r\nERROR\r\n");
  Result<void> r = hub_->Connect(fake_->device());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrModemError));
  HubStatus st = hub_->Status();
  EXPECT_EQ(st.state, "disconnected");
  EXPECT_EQ(st.error, "RockBLOCK answered ERROR");
  // The device is stored only once the modem has started, so a failed attempt does not become the
  // remembered one.
  EXPECT_EQ(st.device, "");

  // The other way to fail: the opener itself returns an error, which must reach both the caller
  // and the status unchanged.
  auto failing = NewHub(
      dir_.path(),
      [](const std::string& d) -> Result<std::shared_ptr<Stream>> {
        return Error("open " + d + ": permission denied");
      },
      []() -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"COM3"};
      });
  EXPECT_EQ(failing->Connect("COM3").error().text(),
            "open COM3: permission denied");
  EXPECT_EQ(failing->Status().error, "open COM3: permission denied");

  // The ERROR was scripted for one reply only, so the same modem starts now; that Connect succeeds
  // also shows that the failed attempt left the port usable.
  Connect();
  st = hub_->Status();
  EXPECT_EQ(st.state, "connected");
  EXPECT_EQ(st.error, "");
  EXPECT_EQ(st.device, fake_->device());
}

TEST_F(HubTest, ConnectSavesTheDeviceAndDisconnectForgetsTheModem) {
  Connect();
  // Compares the exact bytes: an empty own serial is left out, while the contact list is written
  // even when it is empty.
  EXPECT_EQ(SettingsFile(), "{\n  \"device\": \"" + fake_->device() +
                                "\",\n  \"contacts\": []\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("rockblock/rockblock.json").c_str(), &st), 0);
  // Only the owner may read the settings or enter the folder; the save created both.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.File("rockblock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  hub_->Disconnect();
  EXPECT_EQ(hub_->Status().state, "disconnected");
  // Disconnecting forgets the modem but not the device name, which belongs to the settings.
  EXPECT_EQ(hub_->Status().device, fake_->device());
  EXPECT_TRUE(hub_->Check().error().Is(ErrNotConnected));
  // A second disconnect finds all pointers already empty and must do no harm.
  hub_->Disconnect();
  // A new hub shows the saved device but does not connect to it.
  auto again = MakeHub();
  EXPECT_EQ(again->Status().device, fake_->device());
  EXPECT_EQ(again->Status().state, "disconnected");
}

TEST_F(HubTest, OwnSerialAndContacts) {
  ExpectInputError(hub_->SetOwnSerial("123456"),
                   "A RockBLOCK serial has 7 digits");
  // Trimming removes the space in front as well as the line end.
  ASSERT_TRUE(hub_->SetOwnSerial(" 1234567\n").ok());
  EXPECT_EQ(hub_->Status().own_serial, "1234567");

  // 41 bytes is one too many; the name of 40 below is accepted.
  ExpectInputError(hub_->SaveContact(std::string(41, 'n'), kPeer),
                   "Give the contact a name.");
  // Both arguments are wrong here, and the serial is the one reported, because it is checked
  // first.
  ExpectInputError(hub_->SaveContact("", "12345"),
                   "A RockBLOCK serial has 7 digits");
  ExpectInputError(hub_->SaveContact("  ", kPeer), "Give the contact a name.");
  ASSERT_TRUE(hub_->SaveContact(std::string(40, 'n'), "1111111").ok());
  ASSERT_TRUE(hub_->SaveContact(" Base ", kPeer).ok());
  // The same serial again renames the contact where it stands, so the list below has two entries
  // and not three.
  ASSERT_TRUE(hub_->SaveContact("Base camp", kPeer).ok());
  EXPECT_THAT(hub_->Status().contacts,
              ElementsAre(Contact{std::string(40, 'n'), "1111111"},
                          Contact{"Base camp", kPeer}));
  EXPECT_EQ(SettingsFile(),
            "{\n  \"own_serial\": \"1234567\",\n  \"contacts\": [\n"
            "    {\n      \"name\": \"" +
                std::string(40, 'n') +
                "\",\n      \"serial\": \"1111111\"\n    },\n"
                "    {\n      \"name\": \"Base camp\",\n"
                "      \"serial\": \"7654321\"\n    }\n  ]\n}");

  EXPECT_TRUE(hub_->DeleteContact("1111111"));
  // Deleting compares the serial as given, so the leading space makes it unknown, although
  // SaveContact would trim it.
  EXPECT_FALSE(hub_->DeleteContact(" 7654321"));
  EXPECT_THAT(hub_->Status().contacts,
              ElementsAre(Contact{"Base camp", kPeer}));
  // A fresh hub reads the file back, which shows that the deletion was saved and not only made in
  // memory.
  EXPECT_EQ(MakeHub()->Status().contacts, hub_->Status().contacts);
}

TEST_F(HubTest, DeletingAnUnknownContactWritesNothing) {
  EXPECT_FALSE(hub_->DeleteContact(kPeer));
  // Nothing was saved before, so any save at all would have created this file.
  EXPECT_FALSE(Exists(dir_.File("rockblock/rockblock.json")));
}

TEST_F(HubTest, LoadingKeepsOnlyValidEntries) {
  // One file with several kinds of trouble: a key in another letter case, which is still read, an
  // unknown key, which is ignored, an own serial of eight digits, a contact with a short serial
  // and one without a name. Only the bad entries are lost, and " Pad " keeps its spaces.
  ASSERT_TRUE(WriteFileAtomic(dir_.File("rockblock/rockblock.json"),
                              R"({"Device": "COM3", "own_serial": "12345678",
                          "contacts": [{"name": "six", "serial": "123456"},
                                       {"name": "", "serial": "1111111"},
                                       {"name": " Pad ", "serial": "2222222"}],
                          "later": true})")
                  .ok());
  HubStatus st = MakeHub()->Status();
  EXPECT_EQ(st.device, "COM3");
  EXPECT_EQ(st.own_serial, "");
  EXPECT_THAT(st.contacts, ElementsAre(Contact{" Pad ", "2222222"}));

  // Valid JSON of the wrong shape, text that is no JSON, and an empty file must all start the hub
  // with empty settings instead of failing.
  for (const char* broken : {"{\"contacts\": 5}", "not json", ""}) {
    ASSERT_TRUE(
        WriteFileAtomic(dir_.File("rockblock/rockblock.json"), broken).ok());
    HubStatus empty = MakeHub()->Status();
    EXPECT_EQ(empty.device, "") << broken;
    EXPECT_THAT(empty.contacts, IsEmpty()) << broken;
  }
}

TEST_F(HubTest, QuoteResolvesTheAddresseeAndPricesTheText) {
  ASSERT_TRUE(hub_->SaveContact("Ärzte Base", kPeer).ok());
  struct Case {
    std::string to;
    size_t len;
    rockblock::Quote want;
  };
  // The first row needs case folding beyond ASCII, the second trimming, and the third is a serial
  // that no contact has, so its name is empty. The 300 bytes travel as 258 + 42, priced 6 + 2 = 8
  // credits; 1032 bytes are four full parts of 6 credits each.
  for (const Case& c : std::vector<Case>{
           {"ärzte base", 10, {kPeer, "Ärzte Base", 10, 1, 1, "1 credit"}},
           {" 7654321 ", 300, {kPeer, "Ärzte Base", 300, 2, 8, "8 credits"}},
           {"1111111", 1032, {"1111111", "", 1032, 4, 24, "24 credits"}},
       }) {
    Result<rockblock::Quote> q = hub_->Quote(c.to, std::string(c.len, 'x'));
    ASSERT_TRUE(q.ok()) << c.to;
    EXPECT_EQ(*q, c.want) << c.to;
  }
  // The middle one could only be a contact's name, yet it gets the same message as a malformed
  // serial, since a name that is not found is treated as a serial.
  for (const char* bad : {"123 4567", "Nobody", ""}) {
    Result<rockblock::Quote> q = hub_->Quote(bad, "hi");
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().text(), "A RockBLOCK serial has 7 digits") << bad;
  }
  EXPECT_EQ(hub_->Quote(kPeer, "").error().text(), "Message is empty");
  EXPECT_EQ(hub_->Quote(kPeer, std::string(1033, 'x')).error().text(),
            "Too long");
}

TEST_F(HubTest, SendNeedsAModemButInputIsCheckedFirst) {
  Result<Msg> r = hub_->Send(kPeer, "hello");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrNotConnected));
  EXPECT_EQ(r.error().text(), "No RockBLOCK connected.");
  // Still without a modem, but the empty text is reported in place of the missing connection,
  // because Send quotes first.
  EXPECT_TRUE(IsInputError(hub_->Send(kPeer, "").error()));
  EXPECT_EQ(hub_->Send(kPeer, "").error().text(), "Message is empty");
  Connect();
  EXPECT_EQ(hub_->Send(kPeer, "").error().text(), "Message is empty");
  // None of the refused sends may leave a message behind, neither those with bad input nor the one
  // without a modem.
  EXPECT_THAT(hub_->Messages(), IsEmpty());
}

TEST_F(HubTest, SendRunsInTheBackgroundAndItsStateFollowsTheModem) {
  ASSERT_TRUE(hub_->SaveContact("Base", kPeer).ok());
  Connect();
  fake_->HoldNext("AT+SBDIX");  // the first part's session
  // 300 bytes make two parts and so two sessions, which lets the test stop the send halfway. The
  // lower-case name must still find the contact.
  Result<Msg> sent = hub_->Send("base", std::string(300, 'x'));
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ(sent->id, "m1");
  EXPECT_TRUE(sent->out);
  EXPECT_EQ(sent->peer, kPeer);
  EXPECT_EQ(sent->name, "Base");
  EXPECT_EQ(sent->state, "queued");
  EXPECT_EQ(sent->parts, 2);
  EXPECT_EQ(sent->credits, 8);
  EXPECT_EQ(sent->cost, "8 credits");
  ASSERT_TRUE(fake_->WaitHeld(milliseconds(10000)));
  EXPECT_EQ(hub_->Status().busy, "sending");
  // The first session has not been answered yet, so there is nothing to report and the state is
  // unchanged.
  EXPECT_EQ(StateOf("m1"), "queued");
  // Set before the release; otherwise the second session could pass before anything held it, and
  // "sent 1/2" might be gone before it was seen.
  fake_->HoldNext("AT+SBDIX");  // the second part's session
  fake_->Release();
  ASSERT_TRUE(fake_->WaitHeld(milliseconds(10000)));
  EXPECT_TRUE(Eventually([&] { return StateOf("m1") == "sent 1/2"; }))
      << StateOf("m1");
  fake_->Release();
  ASSERT_TRUE(Eventually([&] { return Settled("m1"); }));
  EXPECT_EQ(StateOf("m1"), "sent");
  // Polled, because the modem reports "sent" from inside the send, before the task clears the busy
  // text. The session count follows later still, when the counters are copied.
  EXPECT_TRUE(Eventually([&] { return hub_->Status().busy.empty(); }));
  EXPECT_EQ(fake_->Delivered().size(), 2u);
  EXPECT_TRUE(Eventually([&] { return hub_->Status().sessions == 2; }));
  EXPECT_EQ(hub_->Status().error, "");
}

TEST_F(HubTest, AFailedSendShowsInItsStateAndTheHubError) {
  Connect();
  // Four bad answers in a row, one for each session the driver tries before it gives up.
  fake_->QueueSessionStatus({32, 32, 32, 32});
  Result<Msg> sent = hub_->Send(kPeer, "hello");
  ASSERT_TRUE(sent.ok());
  ASSERT_TRUE(Eventually([&] { return Settled("m1"); }));
  EXPECT_EQ(StateOf("m1"), "failed: No satellite in view. Move to open sky.");
  HubStatus st = hub_->Status();
  EXPECT_EQ(st.error, "No satellite in view. Move to open sky.");
  // An error other than an unplugged modem leaves the connection in place.
  EXPECT_EQ(st.state, "connected");
  MutexLock lock(&sleeps_mu_);
  // Four sessions have three pauses between them and none after the last. They are only recorded,
  // so the test does not last the 100 seconds they add up to.
  EXPECT_THAT(sleeps_, ElementsAre(seconds(10), seconds(30), seconds(60)));
}

TEST_F(HubTest, UnplugDuringASendDisconnectsTheHub) {
  Connect();
  fake_->UnplugOn("AT+SBDIX");
  ASSERT_TRUE(hub_->Send(kPeer, "hello").ok());
  ASSERT_TRUE(Eventually([&] { return Settled("m1"); }));
  EXPECT_EQ(StateOf("m1"), "failed: RockBLOCK unplugged");
  // The message can show its failure before the task has dropped the modem, so the hub's state is
  // polled as well.
  ASSERT_TRUE(
      Eventually([&] { return hub_->Status().state == "disconnected"; }));
  EXPECT_EQ(hub_->Status().error, "RockBLOCK unplugged");
}

TEST_F(HubTest, UnplugWhileIdleIsSeenByTheRingListener) {
  Connect();
  // No send or check is running, so only the listener's next wait can notice the loss.
  fake_->Unplug();
  ASSERT_TRUE(
      Eventually([&] { return hub_->Status().state == "disconnected"; }));
  EXPECT_EQ(hub_->Status().error, "RockBLOCK unplugged");
}

TEST_F(HubTest, ASendQueuedBehindAnotherFailsWhenTheModemGoesAway) {
  Connect();
  // The first send is stopped inside its session and keeps the operation lock, so the second one
  // has to queue.
  fake_->HoldNext("AT+SBDIX");
  ASSERT_TRUE(hub_->Send(kPeer, "first").ok());
  ASSERT_TRUE(fake_->WaitHeld(milliseconds(10000)));
  ASSERT_TRUE(hub_->Send(kPeer, "second").ok());
  // Closing the port ends the first send with the driver's error. The second then gets the lock,
  // finds that its modem is no longer the current one and fails without using it, hence the two
  // different texts below.
  hub_->Disconnect();
  ASSERT_TRUE(Eventually([&] { return Settled("m1") && Settled("m2"); }));
  EXPECT_EQ(StateOf("m1"), "failed: RockBLOCK unplugged");
  EXPECT_EQ(StateOf("m2"), "failed: No RockBLOCK connected.");
  EXPECT_EQ(hub_->Status().state, "disconnected");
}

TEST_F(HubTest, DisconnectEndsThePauseBetweenSessions) {
  hub_->SetTestTiming(milliseconds(50), nullptr);  // the driver's own pause
  Connect();
  fake_->QueueSessionStatus({32, 32, 32, 32});
  ASSERT_TRUE(hub_->Send(kPeer, "hello").ok());
  // Waits until the first session has been asked for, so that the disconnect hits a send that is
  // under way and not one still queued.
  ASSERT_TRUE(fake_->WaitUntil(
      [](const std::vector<std::string>& c) {
        return std::count(c.begin(), c.end(), "AT+SBDIX") == 1;
      },
      milliseconds(10000)));
  hub_->Disconnect();
  // The pause after the first session lasts 10 s; Eventually gives up
  // sooner than the three pauses would end.
  ASSERT_TRUE(Eventually([&] { return Settled("m1"); }));
  EXPECT_EQ(StateOf("m1"), "failed: RockBLOCK unplugged");
}

TEST_F(HubTest, CheckReceivesWaitingMessagesAndNamesKnownSenders) {
  ASSERT_TRUE(hub_->SaveContact("Base", kPeer).ok());
  Connect();
  fake_->AddInbound(EncodeFrame(kPeer, 1, 1, 1, "from base"));
  // A frame without the prefix: message 2, part 1 of 1. It names no sender, so peer and name must
  // stay empty.
  fake_->AddInbound(std::string("\x01\x02\x11", 3) + "from nobody");
  // Holding the session keeps the check running long enough to see the busy text.
  fake_->HoldNext("AT+SBDIX");
  ASSERT_TRUE(hub_->Check().ok());
  ASSERT_TRUE(fake_->WaitHeld(milliseconds(10000)));
  EXPECT_EQ(hub_->Status().busy, "checking");
  fake_->Release();
  // A single check must fetch both waiting messages, in the order in which they were added.
  ASSERT_TRUE(Eventually([&] { return hub_->Messages().size() == 2; }));
  std::vector<Msg> msgs = hub_->Messages();
  EXPECT_EQ(msgs[0].id, "m1");
  EXPECT_FALSE(msgs[0].out);
  EXPECT_EQ(msgs[0].peer, kPeer);
  EXPECT_EQ(msgs[0].name, "Base");
  EXPECT_EQ(msgs[0].text, "from base");
  // The state describes a send; a received message has none.
  EXPECT_EQ(msgs[0].state, "");
  EXPECT_EQ(msgs[1].peer, "");
  EXPECT_EQ(msgs[1].name, "");
  EXPECT_TRUE(Eventually([&] { return hub_->Status().busy.empty(); }));
}

TEST_F(HubTest, TheRingListenerChecksTheMailboxWhenTheModemRings) {
  Connect();
  fake_->AddInbound(EncodeFrame(kPeer, 1, 1, 1, "ding"));
  // The test never calls Check, so the message can arrive only through the listener's reaction to
  // the ring.
  fake_->Ring();
  ASSERT_TRUE(Eventually([&] { return hub_->Messages().size() == 1; }));
  EXPECT_EQ(hub_->Messages()[0].text, "ding");
}

TEST_F(HubTest, TheListKeepsTheNewest200AndIdsKeepCounting) {
  // Each send waits for the ring listener's current wait to end.
  hub_->SetTestTiming(milliseconds(1), [](std::chrono::nanoseconds) {});
  Connect();
  for (int i = 1; i <= 201; ++i) {
    Result<Msg> m = hub_->Send(kPeer, "n" + std::to_string(i));
    ASSERT_TRUE(m.ok());
    // Waiting for each send keeps the queue empty and ties a failure to its number.
    ASSERT_TRUE(Eventually([&] { return Settled(m->id); })) << i;
  }
  std::vector<Msg> msgs = hub_->Messages();
  ASSERT_EQ(msgs.size(), 200u);
  // 201 messages are one more than the list holds, so exactly the oldest, m1, is gone, and the
  // last id shows that the counter does not start over.
  EXPECT_EQ(msgs.front().id, "m2");
  EXPECT_EQ(msgs.back().id, "m201");
  EXPECT_EQ(msgs.back().state, "sent");
}

// Send ids repeat when a modem is opened again at the same clock reading:
// the reports of the new send must reach the new message, not the older one
// with the same id.
TEST_F(HubTest, ReportsReachTheMessageBeingSentWhenIdsRepeat) {
  // A clock that stands still makes the modem's ids the same after reconnecting, which a real
  // clock would seldom do.
  const Time fixed = Time::FromUnix(1700000000);
  hub_->SetTestTiming(
      milliseconds(50), [](std::chrono::nanoseconds) {},
      [fixed] { return fixed; });
  Connect();
  ASSERT_TRUE(hub_->Send(kPeer, "first").ok());
  ASSERT_TRUE(Eventually([&] { return Settled("m1"); }));
  Connect();  // the same message numbers again
  // The second send has to end differently from the first; with two successes a report that
  // reached the wrong message would go unseen.
  fake_->QueueSessionStatus({32, 32, 32, 32});
  ASSERT_TRUE(hub_->Send(kPeer, "second").ok());
  ASSERT_TRUE(Eventually([&] { return Settled("m2"); }));
  // If the id were looked up before the running send, the failure would have overwritten this
  // state and left m2 queued.
  EXPECT_EQ(StateOf("m1"), "sent");
  EXPECT_EQ(StateOf("m2"), "failed: No satellite in view. Move to open sky.");
}

TEST_F(HubTest, DestroyingTheHubEndsItsTasks) {
  Connect();
  // The session is never released, so the closing of the port is the only thing that can end this
  // send.
  fake_->HoldNext("AT+SBDIX");
  ASSERT_TRUE(hub_->Send(kPeer, "held").ok());
  ASSERT_TRUE(fake_->WaitHeld(milliseconds(10000)));
  // Waits for the operation lock behind the held send, as does the check below, so the hub is
  // destroyed with one task running, two queued and the listener active.
  ASSERT_TRUE(hub_->Send(kPeer, "queued").ok());
  ASSERT_TRUE(hub_->Check().ok());
  // Returns only once the send, the queued send, the check and the ring
  // listener have ended: a task left waiting would hang here.
  hub_.reset();
}

}  // namespace
}  // namespace brm::rockblock
