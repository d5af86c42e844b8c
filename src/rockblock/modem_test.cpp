// The driver against the scripted modem on a pseudo-terminal, opened with
// the real serial opener.
#include "rockblock/modem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rockblock/errors.h"
#include "rockblock/frame.h"
#include "rockblock/serial.h"
#include "rockblock/testing/fake_modem.h"

namespace brm::rockblock {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeModem;
using ::testing::IsEmpty;

constexpr char kPeer[] = "7654321";
constexpr char kOwn[] = "1234567";

// Takes ints so that a list such as {1, 6, 0x12} can spell a frame header. Each value is cast to
// one char, and a zero byte would stay in the string, because no C string is involved.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// Counts whole commands, not prefixes: "AT+SBDWB=17" does not match "AT+SBDWB=270".
size_t Count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// Runs a real Modem against a FakeModem over a serial device. The callbacks given to the driver
// capture the fixture and write into its vectors. Tests keep the Modem in a local variable, so it
// is gone before the fields that those callbacks use.
class ModemTest : public ::testing::Test {
 protected:
  struct Report {
    std::string id;
    State state;
  };

  // The framework calls this once per test; the table tests call it again for each case to get a
  // fresh fake. It replaces only fake_: sleeps_, received_ and reports_ carry over from the case
  // before unless the test clears them.
  void SetUp() override {
    Result<std::unique_ptr<FakeModem>> f = FakeModem::Start();
    ASSERT_TRUE(f.ok()) << f.error().text();
    fake_ = std::move(*f);
  }

  // The driver on the fake, with short time limits, a clock and a pause
  // that the test controls, and callbacks that record what they get.
  Result<std::unique_ptr<Modem>> OpenModem(Config cfg = {}) {
    Result<std::shared_ptr<Stream>> s = OpenSerial(fake_->device());
    if (!s.ok()) return s.error();
    stream_ = *s;
    // A zero limit counts as unset and becomes 2 s. A test that needs a quicker failure sets its
    // own, as OpenFailures does with 200 ms.
    if (cfg.cmd_timeout.count() == 0) cfg.cmd_timeout = seconds(2);
    if (cfg.session_timeout.count() == 0) cfg.session_timeout = seconds(2);
    // The recorder returns at once, so pauses of 10 s or more cost a test no time. With
    // record_sleeps_ false, cfg.sleep stays empty and the driver pauses for real.
    if (!cfg.sleep && record_sleeps_) {
      cfg.sleep = [this](std::chrono::nanoseconds d) { sleeps_.push_back(d); };
    }
    // Reads now_ at each call, so a test can move the clock after the modem is open.
    cfg.now = [this] { return now_; };
    cfg.on_receive = [this](const Message& m) { received_.push_back(m); };
    cfg.on_state = [this](const std::string& id, const State& st) {
      reports_.push_back({id, st});
    };
    return Modem::Open(stream_, std::move(cfg));
  }

  // Records a failure and returns null when the open fails. Callers must still check the pointer,
  // since an EXPECT does not end the test.
  std::unique_ptr<Modem> MustOpen(Config cfg = {}) {
    Result<std::unique_ptr<Modem>> m = OpenModem(std::move(cfg));
    EXPECT_TRUE(m.ok()) << m.error().text();
    return m.ok() ? std::move(*m) : nullptr;
  }

  // The commands sent after the three start commands.
  std::vector<std::string> CommandsAfterOpen() const {
    std::vector<std::string> c = fake_->Commands();
    // The min keeps the start iterator inside the vector when an open stopped early: with two
    // commands logged the result is empty.
    return std::vector<std::string>(c.begin() + std::min<size_t>(3, c.size()),
                                    c.end());
  }

  std::unique_ptr<FakeModem> fake_;
  std::shared_ptr<Stream> stream_;
  bool record_sleeps_ = true;
  std::vector<std::chrono::nanoseconds> sleeps_;
  Time now_ = Time::FromUnixNanos(1700000000000000005);  // low byte 0x05
  std::vector<Message> received_;
  std::vector<Report> reports_;
};

// With echo on, WaitFor skips the line that equals the command; with echo off, the first line is
// already part of the reply. Both ways must give the same start commands and a working mailbox
// check.
TEST_F(ModemTest, OpenStartsTheModemWithEchoOnOrOff) {
  for (bool echo : {true, false}) {
    SetUp();
    fake_->SetEcho(echo);
    std::unique_ptr<Modem> m = MustOpen();
    ASSERT_TRUE(m) << echo;
    EXPECT_THAT(fake_->Commands(), ElementsAre("AT", "AT&K0", "AT+SBDMTA=1"))
        << echo;
    EXPECT_TRUE(m->CheckMessages().ok()) << echo;
  }
}

// The command count shows where the start sequence stopped: silence ends it at the first "AT", an
// ERROR at the second command, and the unplug at the third. Nothing is sent after a failed step.
TEST_F(ModemTest, OpenFailures) {
  struct Case {
    const char* what;
    std::function<void(FakeModem&)> script;
    Error want;
    size_t commands;
  };
  std::vector<Case> cases = {
      {"silent", [](FakeModem& f) { f.SetSilent(true); }, ErrNoModem, 1},
      {"ERROR to AT&K0",
       [](FakeModem& f) { f.ReplyOnce("AT&K0", "\r\nERROR\r\n"); },
       ErrModemError, 2},
      {"unplugged", [](FakeModem& f) { f.UnplugOn("AT+SBDMTA"); }, ErrUnplugged,
       3},
  };
  for (const Case& c : cases) {
    SetUp();
    c.script(*fake_);
    Config cfg;
    cfg.cmd_timeout = milliseconds(200);
    Result<std::unique_ptr<Modem>> m = OpenModem(cfg);
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_TRUE(m.error().Is(c.want)) << c.what << ": " << m.error().text();
    EXPECT_EQ(fake_->Commands().size(), c.commands) << c.what;
  }
  EXPECT_EQ(ErrNoModem.text(), "No RockBLOCK found");
}

// Each frame carries 12 bytes before its text: "RB", seven digits and three header bytes. The
// first frame takes 258 characters, 270 bytes in all, and the second the other 42, 54 bytes in
// all. The last header byte holds the part in its high half and the part count in its low half:
// 0x12, then 0x22.
TEST_F(ModemTest, SendsTwoFramesOfOneMessageAndReportsEachStep) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  const std::string text(300, 'x');
  Modem::SendResult r = m->Send(kPeer, text);
  ASSERT_TRUE(r.result.ok()) << r.result.error().text();
  // The message number follows the clock's low byte (5).
  EXPECT_EQ(r.id, "rb-7654321-6");
  EXPECT_THAT(
      fake_->Delivered(),
      ElementsAre("RB7654321" + Bytes({1, 6, 0x12}) + std::string(258, 'x'),
                  "RB7654321" + Bytes({1, 6, 0x22}) + std::string(42, 'x')));
  EXPECT_THAT(CommandsAfterOpen(),
              ElementsAre("AT+SBDWB=270", "AT+SBDIX", "AT+SBDD0", "AT+SBDWB=54",
                          "AT+SBDIX", "AT+SBDD0"));
  // One report comes when the message is queued and one after each part. The count shows only
  // while parts are outstanding: "sent 1/2", then plain "sent".
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0].state, (State{Status::kQueued, 0, 2, ""}));
  EXPECT_EQ(reports_[1].state, (State{Status::kSent, 1, 2, ""}));
  EXPECT_EQ(reports_[2].state, (State{Status::kSent, 2, 2, ""}));
  EXPECT_EQ(reports_[0].state.String(), "queued");
  EXPECT_EQ(reports_[1].state.String(), "sent 1/2");
  EXPECT_EQ(reports_[2].state.String(), "sent");
  for (const Report& rep : reports_) EXPECT_EQ(rep.id, r.id);
  EXPECT_EQ(m->Stats().sessions, 2);
}

// A refused send must leave no trace: no id, no report, no command and no number used up. The
// first accepted message after four refusals therefore still gets the number right after the
// clock's low byte, 255 + 1, which wraps to 0 in one byte.
TEST_F(ModemTest, MessageNumbersWrapAndSkipRefusedSends) {
  now_ = Time::FromUnixNanos(0x1FF);  // low byte 255
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  struct Case {
    std::string serial;
    std::string text;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"123456", "hi", "A RockBLOCK serial has 7 digits"},
           {"12345a7", "hi", "A RockBLOCK serial has 7 digits"},
           {kPeer, "", "Message is empty"},
           {kPeer, std::string(1033, 'x'), "Too long"},
       }) {
    Modem::SendResult r = m->Send(c.serial, c.text);
    ASSERT_FALSE(r.result.ok());
    EXPECT_TRUE(IsInputError(r.result.error()));
    EXPECT_EQ(r.result.error().text(), c.error);
    EXPECT_EQ(r.id, "");
  }
  EXPECT_THAT(reports_, IsEmpty());
  EXPECT_THAT(CommandsAfterOpen(), IsEmpty());
  EXPECT_EQ(m->Send(kPeer, "a").id, "rb-7654321-0");
  EXPECT_EQ(m->Send(kPeer, "b").id, "rb-7654321-1");
}

// A failed session is repeated without writing the message again: one AT+SBDWB serves all four
// AT+SBDIX. The three pauses lie between sessions, with none after the last. AT+SBDD0 still
// follows the failure, so the unsent message does not stay behind in the modem. "hello" and its 12
// header bytes make the 17.
TEST_F(ModemTest, NoSatelliteTriesFourSessionsWithPausesThenClears) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->QueueSessionStatus({32, 32, 32, 32});
  Modem::SendResult r = m->Send(kPeer, "hello");
  ASSERT_FALSE(r.result.ok());
  EXPECT_TRUE(r.result.error().Is(ErrNoSatellite));
  EXPECT_THAT(sleeps_, ElementsAre(seconds(10), seconds(30), seconds(60)));
  EXPECT_THAT(CommandsAfterOpen(),
              ElementsAre("AT+SBDWB=17", "AT+SBDIX", "AT+SBDIX", "AT+SBDIX",
                          "AT+SBDIX", "AT+SBDD0"));
  EXPECT_EQ(m->Stats().sessions, 4);
  EXPECT_THAT(fake_->Delivered(), IsEmpty());
  // Only "queued" and the final failure are reported; the retries in between are silent. Part 0
  // says that no part went out.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].state.String(),
            "failed: No satellite in view. Move to open sky.");
  EXPECT_EQ(reports_[1].state.part, 0);
}

// Two failures and then status 2, which counts as sent, use the first two pauses only. The fake
// delivers the message once, although three sessions ran.
TEST_F(ModemTest, ASessionThatFindsTheSatelliteLateStillSends) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->QueueSessionStatus({18, 32, 2});
  ASSERT_TRUE(m->Send(kPeer, "hello").result.ok());
  EXPECT_THAT(sleeps_, ElementsAre(seconds(10), seconds(30)));
  EXPECT_EQ(fake_->Delivered().size(), 1u);
}

// Write status 2 earns exactly one more try: {2, 0} succeeds on the second write and {2, 2} fails
// there. Status 1 or 3 fails at once, after a single write.
TEST_F(ModemTest, WriteStatusDigits) {
  struct Case {
    std::vector<int> digits;
    bool ok;
    size_t writes;
  };
  for (const Case& c : std::vector<Case>{{{2, 0}, true, 2},
                                         {{2, 2}, false, 2},
                                         {{1}, false, 1},
                                         {{3}, false, 1}}) {
    SetUp();
    reports_.clear();
    std::unique_ptr<Modem> m = MustOpen();
    ASSERT_TRUE(m);
    fake_->QueueWriteStatus(c.digits);
    Modem::SendResult r = m->Send(kPeer, "hello");
    EXPECT_EQ(r.result.ok(), c.ok) << c.digits[0];
    if (!c.ok) {
      EXPECT_TRUE(r.result.error().Is(ErrNotTaken));
      EXPECT_EQ(r.result.error().text(), "RockBLOCK did not take the message");
    }
    EXPECT_EQ(Count(fake_->Commands(), "AT+SBDWB=17"), c.writes);
  }
}

// 600 characters split into 258, 258 and 84. The final state keeps 2 of 3, so the user can tell
// that the first two parts did go out.
TEST_F(ModemTest, FailedPartEndsTheSendAndKeepsThePartsBefore) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->QueueWriteStatus({0, 0, 1});  // parts 1 and 2 go, 3 is refused
  Modem::SendResult r = m->Send(kPeer, std::string(600, 'y'));
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(fake_->Delivered().size(), 2u);
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(
      reports_.back().state,
      (State{Status::kFailed, 2, 3, "RockBLOCK did not take the message"}));
}

// The session line needs its "+SBDIX:" prefix and exactly six numbers, none negative; spaces
// around a number do not matter. The bad lines here are followed by "OK", so the command itself
// succeeds and the error comes from reading the line.
TEST_F(ModemTest, SessionReplies) {
  struct Case {
    const char* line;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"+SBDIX: 0,  1 , 0,0, 0 ,0", true},
           {"+SBDIX:0,1,0,0,0,0", true},
           {"+SBDIX: 0, 1, 0, 0, 0", false},
           {"+SBDIX: 0, 1, 0, 0, 0, 0, 0", false},
           {"+SBDIX: 0, -1, 0, 0, 0, 0", false},
           {"+SBDIX: 0, x, 0, 0, 0, 0", false},
           {"SBDIX: 0, 1, 0, 0, 0, 0", false},
       }) {
    SetUp();
    std::unique_ptr<Modem> m = MustOpen();
    ASSERT_TRUE(m);
    fake_->ReplyOnce("AT+SBDIX",
                     std::string("\r\n") + c.line + "\r\n\r\nOK\r\n");
    Result<void> r = m->CheckMessages();
    EXPECT_EQ(r.ok(), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "rockblock: no +SBDIX in reply");
    }
  }
}

// WaitFor turns a final "ERROR" line into ErrModemError, and CheckMessages must hand that on, not
// report a missing +SBDIX line.
TEST_F(ModemTest, CommandAnsweredWithErrorFails) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->ReplyOnce("AT+SBDIX", "\r\nERROR\r\n");
  Result<void> r = m->CheckMessages();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrModemError));
}

// One session brings in at most one message, so a check that may add eight sessions to its first
// reads 9 of the 12. The other three stay in the mailbox, in order, for the next check. The limit
// keeps a full mailbox from holding one call for long.
TEST_F(ModemTest, MailboxReadsWaitingMessagesWithAtMostEightMoreSessions) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  for (int i = 0; i < 12; ++i) {
    fake_->AddInbound(EncodeFrame(kPeer, static_cast<uint8_t>(i), 1, 1,
                                  "msg " + std::to_string(i)));
  }
  ASSERT_TRUE(m->CheckMessages().ok());
  ASSERT_EQ(received_.size(), 9u);
  EXPECT_EQ(received_[0], (Message{kPeer, 0, "msg 0", 1, false, now_}));
  EXPECT_EQ(received_[8].text, "msg 8");
  EXPECT_EQ(m->Stats().sessions, 9);
  EXPECT_EQ(Count(fake_->Commands(), "AT+SBDRB"), 9u);
  ASSERT_TRUE(m->CheckMessages().ok());
  EXPECT_EQ(received_.size(), 12u);
}

// A sender is named only when the prefix is a serial other than own_serial; the own prefix and a
// missing one both give an empty name. The last three frames are one message: part 2 comes first,
// its repeat is ignored so that " world" stays, and part 1 completes it. A repeat is not a bad
// frame, hence the count of 0.
TEST_F(ModemTest, ReceivedFramesNameTheirSenderUnlessItIsThisModem) {
  Config cfg;
  cfg.own_serial = kOwn;
  std::unique_ptr<Modem> m = MustOpen(cfg);
  ASSERT_TRUE(m);
  fake_->AddInbound(EncodeFrame(kPeer, 1, 1, 1, "from peer"));
  fake_->AddInbound(EncodeFrame(kOwn, 2, 1, 1, "own prefix"));
  fake_->AddInbound(Bytes({1, 3, 0x11}) + "no prefix");
  // A two-part message whose parts come in separate sessions.
  fake_->AddInbound(EncodeFrame(kPeer, 4, 2, 2, " world"));
  fake_->AddInbound(EncodeFrame(kPeer, 4, 2, 2, " again"));  // a repeat
  fake_->AddInbound(EncodeFrame(kPeer, 4, 1, 2, "hello"));
  ASSERT_TRUE(m->CheckMessages().ok());
  ASSERT_EQ(received_.size(), 4u);
  EXPECT_EQ(received_[0].from, kPeer);
  EXPECT_EQ(received_[1].from, "");
  EXPECT_EQ(received_[2].from, "");
  EXPECT_EQ(received_[3], (Message{kPeer, 4, "hello world", 2, false, now_}));
  EXPECT_EQ(m->Stats().bad_frames, 0);
}

// Three kinds of damage come first: a false length, a checksum off by one, and text without a
// frame header. The good frame behind them must still arrive, which shows that one bad message
// neither ends the check nor spoils the reading of the next.
TEST_F(ModemTest, DamagedMessagesAreCountedAndDroppedWithoutAnError) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  const std::string good = EncodeFrame(kPeer, 1, 1, 1, "good");
  fake_->AddInboundRaw("xy", 300, 0);  // announced as longer than a frame
  fake_->AddInboundRaw(good, static_cast<uint16_t>(good.size()),
                       FakeModem::Checksum(good) + 1);
  fake_->AddInbound("plain text from a phone");
  fake_->AddInbound(good);
  ASSERT_TRUE(m->CheckMessages().ok());
  EXPECT_EQ(m->Stats().bad_frames, 3);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, "good");
}

// With no time passed the part is kept. At exactly 24 hours it is given up, since Expire keeps a
// message only while its age is below the limit. The marker stands where part 1 is missing, and
// the message carries the time of giving up, not of arrival.
TEST_F(ModemTest, IncompleteMessagesAreGivenUpAfterADay) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->AddInbound(EncodeFrame(kPeer, 8, 2, 2, "tail"));
  ASSERT_TRUE(m->CheckMessages().ok());
  m->ExpireIncomplete();
  EXPECT_THAT(received_, IsEmpty());
  now_ = now_.Add(std::chrono::hours(24));
  m->ExpireIncomplete();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0],
            (Message{kPeer, 8, "[\xE2\x80\xA6]tail", 2, true, now_}));
}

// The alert arrives in the middle of the reply to AT+SBDD0, where WaitFor takes it out of the
// lines and remembers it in ring_. The message is queued only after the send, so the send's own
// session cannot have fetched it.
TEST_F(ModemTest, RingDuringASendMakesTheNextWaitCheckAtOnce) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->ReplyOnce("AT+SBDD0", "\r\nSBDRING\r\n\r\n0\r\n\r\nOK\r\n");
  ASSERT_TRUE(m->Send(kPeer, "hi").result.ok());
  fake_->AddInbound(EncodeFrame(kPeer, 1, 1, 1, "you rang"));
  // Without the ring seen during the send, this would listen for all its
  // time and check nothing.
  ASSERT_TRUE(m->Wait(seconds(5)).ok());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, "you rang");
}

TEST_F(ModemTest, WaitChecksTheMailboxWhenTheModemRings) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->AddInbound(EncodeFrame(kPeer, 1, 1, 1, "ring ring"));
  // Should the ring come before Wait listens, it is not lost, because the port reader queues bytes
  // that no one is waiting for. The "noise" line must be passed over without ending the wait.
  std::thread ringer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    fake_->Write("\r\nnoise\r\n");
    fake_->Ring();
  });
  Result<void> r = m->Wait(seconds(5));
  // Joined before the first ASSERT: an early return with the thread still joinable would terminate
  // the program.
  ringer.join();
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].text, "ring ring");
}

// A quiet wait that runs out is a success and costs no session. After the unplug, both a new wait
// and a new command report ErrUnplugged.
TEST_F(ModemTest, WaitWithoutRingSendsNothingAndUnplugEndsIt) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->Wait(milliseconds(100)).ok());
  EXPECT_THAT(CommandsAfterOpen(), IsEmpty());
  fake_->Unplug();
  Result<void> r = m->Wait(seconds(5));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrUnplugged));
  EXPECT_TRUE(m->CheckMessages().error().Is(ErrUnplugged));
}

// The line goes away when the session command arrives, after the message was already written. The
// send fails, and the last report carries the same reason in its text.
TEST_F(ModemTest, UnplugDuringASendFailsThePart) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->UnplugOn("AT+SBDIX");
  Modem::SendResult r = m->Send(kPeer, "hello");
  ASSERT_FALSE(r.result.ok());
  EXPECT_TRUE(r.result.error().Is(ErrUnplugged));
  EXPECT_EQ(reports_.back().state.String(), "failed: RockBLOCK unplugged");
}

TEST_F(ModemTest, ClosingThePortEndsThePauseBetweenSessions) {
  // Must come before MustOpen, because OpenModem reads the flag when it builds the config.
  record_sleeps_ = false;  // the driver's own pause
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  fake_->QueueSessionStatus({32, 32, 32, 32});
  // Closes the port once the first session command is logged, so the close falls in that session
  // or in the pause after it. Either way the send must end as unplugged, with no second session.
  std::thread closer([&] {
    fake_->WaitUntil(
        [](const std::vector<std::string>& c) {
          return std::count(c.begin(), c.end(), "AT+SBDIX") == 1;
        },
        seconds(10));
    stream_->Close();
  });
  const auto start = std::chrono::steady_clock::now();
  Modem::SendResult r = m->Send(kPeer, "hello");
  closer.join();
  ASSERT_FALSE(r.result.ok());
  EXPECT_TRUE(r.result.error().Is(ErrUnplugged)) << r.result.error().text();
  // The first pause alone lasts 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(9));
  EXPECT_EQ(Count(fake_->Commands(), "AT+SBDIX"), 1u);
}

// A device that never pauses: every read returns a full chunk of the same
// bytes at once, faster than the driver can take lines apart. A
// pseudo-terminal cannot play it: its line delivers in bursts with pauses of
// a millisecond and more, which end a wait anyway.
class BabblingStream : public Stream {
 public:
  explicit BabblingStream(std::string noise) : noise_(std::move(noise)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (closed_) return Error("read: closed");
    // Starts again at noise_[0] on each read and needs noise_ to be non-empty. With "n\r\n" a
    // chunk of 512 bytes ends in "n\r", and the next begins with "n", so the lines stay whole.
    for (size_t i = 0; i < n; ++i) buf[i] = noise_[i % noise_.size()];
    return n;
  }
  Result<void> Write(std::string_view) override { return Ok(); }
  void Close() override { closed_ = true; }

 private:
  const std::string noise_;
  // Atomic because Close comes from the thread that destroys the port reader, while Read runs on
  // the reader's task.
  std::atomic<bool> closed_{false};
};

// The two noises test different ends. With short lines ReadLine returns at once each time, so
// WaitFor's own check must stop the loop. With "z" no line ever ends, so ReadLine must stop
// itself; it also empties its buffer past 1024 bytes, here after the third chunk of 512.
TEST(BabblingModemTest, CannotHoldAWaitPastItsEnd) {
  // Endless short lines, and one endless line.
  for (const std::string& noise : {std::string("n\r\n"), std::string("z")}) {
    Config cfg;
    cfg.cmd_timeout = milliseconds(100);
    const auto start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Modem>> m =
        Modem::Open(std::make_shared<BabblingStream>(noise), cfg);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.error().Is(ErrNoModem)) << m.error().text();
    // The wait for "OK" has 0.1 s and ends for good 1 s after that; without
    // that end it lasts until the line happens to pause.
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  }
}

TEST_F(ModemTest, TextCommandsAndSignal) {
  std::unique_ptr<Modem> m = MustOpen();
  ASSERT_TRUE(m);
  Result<int> sig = m->Signal();
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(*sig, 5);
  // A number that can be read is not enough: 9 is refused as a signal, and the error quotes the
  // line. A reply without a +CSQ line is a separate error.
  fake_->ReplyOnce("AT+CSQ", "\r\n+CSQ:9\r\n\r\nOK\r\n");
  EXPECT_EQ(m->Signal().error().text(), "rockblock: bad signal \"+CSQ:9\"");
  fake_->ReplyOnce("AT+CSQ", "\r\nOK\r\n");
  EXPECT_EQ(m->Signal().error().text(), "rockblock: no +CSQ in reply");

  ASSERT_TRUE(m->WriteText("plain hello").ok());
  EXPECT_THAT(fake_->Commands(), Contains("AT+SBDWT=plain hello"));
  // Empty text, text over the length limit, and text with a CR. Cmd ends a command with CR, so one
  // inside the text would cut the command short and leave the rest to be taken as another.
  for (const std::string& bad :
       {std::string(), std::string(341, 'x'), std::string("two\rlines")}) {
    Result<void> r = m->WriteText(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Text does not fit AT+SBDWT");
  }
  fake_->AddInbound("text from the network");
  ASSERT_TRUE(m->CheckMessages().ok());      // a plain text is a bad frame...
  Result<std::string> text = m->ReadText();  // ...but AT+SBDRT reads it
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "text from the network");

  // The figures fit one credit for each started 50 bytes, headers included. 38 characters and 12
  // header bytes make exactly 50. 259 characters need two frames, of 270 and 13 bytes, which cost
  // 6 + 1.
  EXPECT_EQ(Modem::Cost(0), "0 credits");
  EXPECT_EQ(Modem::Cost(38), "1 credit");
  EXPECT_EQ(Modem::Cost(259), "7 credits");
}

}  // namespace
}  // namespace brm::rockblock
