// A scripted MeshCore radio behind a fake frame link, for every test of the
// mesh client, the hub and the mesh pages.
//
// FakeRadio is a Link. It keeps a radio's tables (identity, contacts,
// channels, waiting messages) and answers each command frame written to it
// as a MeshCore companion radio does; tests can silence a command (the
// client then times out), answer it with an error reply, or script its
// answer. Everything the radio side reports (found devices, Connected,
// Disconnected, reply and push frames) is delivered from the fake's own
// thread, one item at a time and in order, as a host's reading task would;
// nothing is delivered on the caller's thread.
//
//   testutil::TempDir dir;
//   testing::FakeRadioHub rig(dir.path());   // a hub over a fake radio
//   testing::StockRadio(*rig.radio);         // Base Camp, Alice, Bob, ...
//   ASSERT_TRUE(rig.ConnectAndWait());
//   rig.radio->QueueMessage(testing::ChannelMessageFrame(0, 1700000000,
//                                                        "Ann: hi"));
//   rig.radio->Push(testing::MessagesWaitingPush());
//
// Thread safety: every method may be called from any thread.
#ifndef BRM_MESH_TESTING_FAKE_RADIO_H_
#define BRM_MESH_TESTING_FAKE_RADIO_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "mesh/hub.h"
#include "mesh/radio.h"
#include "mesh/records.h"

namespace brm::mesh::testing {

// A contact in the fake radio's table.
struct RadioContact {
  std::string key;  // 64 hex digits
  std::string name;
  int type = 1;            // 1: a person's radio
  int path_len = 0;        // -1 goes out as 0xFF
  uint32_t last_seen = 0;  // Unix seconds
};

// The radio's frames, byte for byte.
// A 64-digit key whose 32 bytes are all n.
std::string TestKey(uint8_t n);
// A contact reply (0x03) or, with kPushNewContact, a new-contact push; 148
// bytes.
std::string ContactFrame(const RadioContact& c, uint8_t code = 0x03);
// A self-info reply with key (64 hex digits) at 4-35 and name from 58.
std::string SelfInfoFrame(std::string_view key, std::string_view name);
// A channel-info reply: 0x12, index, the name in 32 bytes, 16 secret bytes.
std::string ChannelInfoReply(uint8_t index, std::string_view name);
// A direct message from the contact with key (64 hex digits); with snr
// (in quarter dB) the 0x10 form, else 0x07. Kind 2 texts get four bytes
// of the signer's key before text.
std::string DirectMessageFrame(std::string_view key, uint32_t stamp,
                               std::string_view text, uint8_t kind = 0,
                               std::optional<int8_t> snr = std::nullopt);
// A channel message; with snr the 0x11 form, else 0x08.
std::string ChannelMessageFrame(uint8_t channel, uint32_t stamp,
                                std::string_view text,
                                std::optional<int8_t> snr = std::nullopt);
std::string ErrorReply(uint8_t code);     // 0x01, code
std::string ConfirmedPush(uint32_t ack);  // 0x82, u32
std::string MessagesWaitingPush();        // 0x83
std::string ContactsChangedPush();        // 0x80

// A text the fake radio accepted for sending.
struct SentText {
  bool channel = false;
  int channel_index = 0;   // channel texts
  std::string key_prefix;  // direct texts: 12 hex digits
  uint32_t stamp = 0;
  std::string text;
  uint32_t ack = 0;  // direct texts
};

class FakeRadio : public Link {
 public:
  FakeRadio();
  // Stops the thread; pending deliveries are dropped.
  ~FakeRadio() override;
  FakeRadio(const FakeRadio&) = delete;
  FakeRadio& operator=(const FakeRadio&) = delete;

  // Where the radio's side goes: a hub (everything), or a bare client
  // (frames only). Detach stops all deliveries; once it returns, none is
  // running. Call it before the target goes.
  void Attach(Hub* hub) EXCLUDES(mu_, deliver_mu_);
  void AttachClient(Radio* radio) EXCLUDES(mu_, deliver_mu_);
  void Detach() EXCLUDES(mu_, deliver_mu_);

  // Link. Connect succeeds later through Connected (after which writes are
  // carried), unless RefuseNextConnect was called; Disconnect reports
  // Disconnected(""); Scan(true) reports every offered device; Write fails
  // with "mesh link: not connected" while no connection is up.
  Result<void> Connect(std::string_view device_id) override EXCLUDES(mu_);
  Result<void> Disconnect() override EXCLUDES(mu_);
  Result<void> Scan(bool on) override EXCLUDES(mu_);
  Result<void> Write(std::string_view frame) override EXCLUDES(mu_);

  // Link behaviour.
  enum class Op { kConnect, kDisconnect, kScan, kWrite };
  // Calls of op fail with err until Fail(op, std::nullopt).
  void Fail(Op op, std::optional<Error> err) EXCLUDES(mu_);
  // The next connection attempt ends with Disconnected(reason).
  void RefuseNextConnect(std::string reason) EXCLUDES(mu_);
  // The radio goes away: Disconnected(reason).
  void Drop(std::string reason) EXCLUDES(mu_);
  // A device that Scan(true) reports.
  void Offer(Device d) EXCLUDES(mu_);

  // The radio's tables.
  void SetSelf(std::string key, std::string name) EXCLUDES(mu_);
  // Adds the contact, or replaces the one with the same key.
  void AddContact(RadioContact c) EXCLUDES(mu_);
  void RemoveContact(std::string_view key) EXCLUDES(mu_);
  // A named channel; channels 0 to 7 without a name answer an empty name.
  void SetChannel(uint8_t index, std::string name) EXCLUDES(mu_);
  // A frame that waits in the radio; 0x0A answers the next one, in order.
  void QueueMessage(std::string frame) EXCLUDES(mu_);
  // An unrequested frame (a push, or a reply that nobody asked for).
  void Push(std::string frame) EXCLUDES(mu_);

  // Scripting the answers. A rule replaces the radio's own answer to that
  // command for the next `times` commands (-1: until cleared).
  void Silence(uint8_t command, int times = -1) EXCLUDES(mu_);
  void AnswerError(uint8_t command, uint8_t code, int times = -1) EXCLUDES(mu_);
  using Script = std::function<std::vector<std::string>(std::string_view)>;
  void Answer(uint8_t command, Script script, int times = -1) EXCLUDES(mu_);
  // Removes the rule of command.
  void Clear(uint8_t command) EXCLUDES(mu_);
  // The pause before each frame of an answer (and each push).
  void SetReplyGap(std::chrono::nanoseconds gap) EXCLUDES(mu_);
  // A confirmation push follows each direct text the radio accepts.
  void AutoConfirm(bool on) EXCLUDES(mu_);

  // What happened.
  std::vector<std::string> Writes() const EXCLUDES(mu_);
  // The first byte of each write.
  std::vector<uint8_t> Commands() const EXCLUDES(mu_);
  std::vector<SentText> Sent() const EXCLUDES(mu_);
  std::vector<std::string> Connects() const EXCLUDES(mu_);
  int Disconnects() const EXCLUDES(mu_);
  std::vector<bool> Scans() const EXCLUDES(mu_);
  // The time the client set with 0x06; 0 before.
  uint32_t ClockSet() const EXCLUDES(mu_);
  // Waits until everything queued so far has been delivered. True iff that
  // happened within timeout.
  bool Flush(std::chrono::nanoseconds timeout = std::chrono::seconds(10))
      EXCLUDES(mu_);

 private:
  struct Rule {
    int times = -1;
    Script script;  // empty: no answer
  };
  struct Target {
    Hub* hub = nullptr;
    Radio* radio = nullptr;
  };
  struct Item {
    std::chrono::steady_clock::time_point due;
    std::function<void(const Target&)> deliver;
    std::function<void()> before;  // run under mu_ just before delivering
  };

  std::vector<std::string> AnswerLocked(std::string_view frame) REQUIRES(mu_);
  std::vector<std::string> DefaultAnswerLocked(std::string_view frame)
      REQUIRES(mu_);
  void EnqueueLocked(std::function<void(const Target&)> deliver,
                     std::function<void()> before = nullptr) REQUIRES(mu_);
  void EnqueueFrameLocked(std::string frame) REQUIRES(mu_);
  void EnqueueDisconnectLocked(std::string reason) REQUIRES(mu_);
  std::optional<Error> FailureLocked(Op op) const REQUIRES(mu_);
  void Run() EXCLUDES(mu_, deliver_mu_);

  // Held by the worker over each delivery, so Detach can wait for one.
  Mutex deliver_mu_ ACQUIRED_BEFORE(mu_);
  Target target_ GUARDED_BY(deliver_mu_);

  mutable Mutex mu_;
  CondVar cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  bool busy_ GUARDED_BY(mu_) = false;  // the worker is delivering
  std::deque<Item> queue_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point last_due_ GUARDED_BY(mu_);
  std::chrono::nanoseconds gap_ GUARDED_BY(mu_){0};

  bool connected_ GUARDED_BY(mu_) = false;
  std::optional<std::string> refuse_ GUARDED_BY(mu_);
  std::map<Op, Error> failures_ GUARDED_BY(mu_);
  std::vector<Device> offered_ GUARDED_BY(mu_);

  std::string self_key_ GUARDED_BY(mu_);
  std::string self_name_ GUARDED_BY(mu_);
  std::vector<RadioContact> contacts_ GUARDED_BY(mu_);
  std::map<uint8_t, std::string> channels_ GUARDED_BY(mu_);
  std::deque<std::string> waiting_ GUARDED_BY(mu_);
  std::map<uint8_t, Rule> rules_ GUARDED_BY(mu_);
  bool auto_confirm_ GUARDED_BY(mu_) = false;
  uint32_t next_ack_ GUARDED_BY(mu_) = 0x1000;
  uint32_t clock_ GUARDED_BY(mu_) = 0;

  std::vector<std::string> writes_ GUARDED_BY(mu_);
  std::vector<SentText> sent_ GUARDED_BY(mu_);
  std::vector<std::string> connects_ GUARDED_BY(mu_);
  int disconnects_ GUARDED_BY(mu_) = 0;
  std::vector<bool> scans_ GUARDED_BY(mu_);

  TaskGroup worker_;  // last: joined before the fields above go
};

// The sample radio of the tests: itself "Base Camp" (kBaseKey); contacts
// Alice (kAliceKey, 1 hop, heard at 1700000000) and Bob (kBobKey, path
// unknown, never heard), both type 1, and the repeater "Ridge" (kRidgeKey,
// type 2); channels 0 "Public" and 1 "Team".
extern const std::string kBaseKey;
extern const std::string kAliceKey;
extern const std::string kBobKey;
extern const std::string kRidgeKey;
void StockRadio(FakeRadio& radio);

// Waits until cond holds, testing it every few milliseconds; true iff it
// held within timeout.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::nanoseconds timeout = std::chrono::seconds(10));

// A hub on dir over a fake radio, wired both ways; the radio stops
// delivering before the rig goes (the hub may live on in other hands).
class FakeRadioHub {
 public:
  explicit FakeRadioHub(std::string dir, HubOptions opts = {});
  ~FakeRadioHub();
  FakeRadioHub(const FakeRadioHub&) = delete;
  FakeRadioHub& operator=(const FakeRadioHub&) = delete;

  // Connect(id) on the hub and waits until its start-up succeeded.
  bool ConnectAndWait(std::string_view id = "radio-1");

  std::shared_ptr<FakeRadio> radio;
  std::shared_ptr<Hub> hub;
};

}  // namespace brm::mesh::testing

#endif  // BRM_MESH_TESTING_FAKE_RADIO_H_
