// Everything that reads the radio's frames, driven by one input: the frame
// decoders on each frame, and a MeshCore client whose link answers each
// command with the input's next answer (with the client's own reply-queue
// cap). The fuzz target and the corpus test share it.
//
// Input: a sequence of answers, each one byte n followed by n frames, each
// a little-endian u16 length and that many bytes. Input that ends inside an
// answer ends the sequence there. The client's start-up takes the answers
// in order; so do the tasks that its pushes start, one sends of each kind,
// and finally the frames of the answers left, which reach the client as
// unrequested frames.
//
// The client's tasks run one after the other on the calling thread and
// every reply time-out is zero, so a run is deterministic and quick. A
// broken rule of the decoders aborts (the fuzzer's crash).
#ifndef BRM_MESH_FUZZ_PIPELINE_H_
#define BRM_MESH_FUZZ_PIPELINE_H_

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "base/strings.h"
#include "mesh/frames.h"
#include "mesh/meshcore.h"

namespace brm::mesh::fuzz {

inline void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "mesh fuzz: broken rule: %s\n", what);
  std::abort();
}

inline bool IsHexKey(std::string_view s, size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline void CheckMessage(const Message& m, size_t frame_size) {
  Check(m.text.size() <= frame_size, "text longer than its frame");
  Check(m.text.empty() || m.text.back() != '\0', "text keeps a zero byte");
  Check(m.from.size() <= kNameFieldSize, "sender longer than a name");
  if (m.conv.starts_with("c:")) {
    Check(IsHexKey(std::string_view(m.conv).substr(2), 12), "direct conv");
  } else {
    std::optional<int64_t> n = ParseInt(TrimPrefix(m.conv, "ch:"));
    Check(m.conv.starts_with("ch:") && n && *n >= 0 && *n <= 255,
          "channel conv");
  }
  Check(m.id.empty() && m.status.empty() && !m.out && m.ack == 0,
        "received message carries sent fields");
}

// The decoders' rules on one frame.
inline void CheckDecoders(std::string_view frame) {
  if (std::optional<Contact> c = ParseContact(frame)) {
    Check(IsHexKey(c->key, 64), "contact key");
    Check(c->name.size() <= kNameFieldSize &&
              c->name.find('\0') == std::string::npos,
          "contact name");
    Check(c->path_len >= -1 && c->path_len <= 254, "path length");
  }
  if (std::optional<SelfInfo> s = ParseSelf(frame)) {
    Check(IsHexKey(s->key, 64), "self key");
    Check(s->name.empty() || s->name.back() != '\0', "self name");
  }
  if (std::optional<Channel> ch = ParseChannel(frame)) {
    Check(!ch->name.empty() && ch->name.size() <= kNameFieldSize,
          "channel name");
  }
  if (std::optional<Message> m = DecodeMessage(frame)) {
    CheckMessage(*m, frame.size());
  }
}

struct PipelineCounts {
  size_t frames = 0;
  bool started = false;
  size_t contacts = 0;
  size_t channels = 0;
  size_t received = 0;
  size_t sent = 0;
};

using Answers = std::deque<std::vector<std::string>>;

inline Answers SplitAnswers(std::string_view in) {
  Answers out;
  while (!in.empty()) {
    Result<uint8_t> n = GetU8(&in);
    std::vector<std::string> answer;
    for (uint8_t i = 0; n.ok() && i < *n; ++i) {
      Result<uint16_t> len = GetU16(&in);
      if (!len.ok()) return out;
      Result<std::string_view> frame = GetBytes(&in, *len);
      if (!frame.ok()) return out;
      answer.emplace_back(*frame);
    }
    out.push_back(std::move(answer));
  }
  return out;
}

// The radio side: each written command takes the next answer.
class ScriptLink : public Link {
 public:
  explicit ScriptLink(Answers answers) : answers_(std::move(answers)) {}
  void SetClient(MeshCore* client) { client_ = client; }
  Result<void> Connect(std::string_view) override { return Ok(); }
  Result<void> Disconnect() override { return Ok(); }
  Result<void> Scan(bool) override { return Ok(); }
  Result<void> Write(std::string_view frame) override {
    Check(!frame.empty(), "empty command");
    if (answers_.empty()) return Error("fuzz: the radio is gone");
    Deliver();
    return Ok();
  }
  // Hands the next answer's frames to the client; false when none is left.
  bool Deliver() {
    if (answers_.empty()) return false;
    std::vector<std::string> answer = std::move(answers_.front());
    answers_.pop_front();
    for (const std::string& f : answer) {
      client_->Frame(f);
      Check(client_->PendingReplies() <= kReplyQueueSize, "reply queue cap");
    }
    return true;
  }

 private:
  Answers answers_;
  MeshCore* client_ = nullptr;
};

class CheckingEvents : public Events {
 public:
  void Confirmed(uint32_t) override {}
  void ContactsChanged() override {}
  void Received(const Message& m) override {
    CheckMessage(m, 65535);
    ++received;
  }
  size_t received = 0;
};

inline PipelineCounts RunPipeline(std::string_view input) {
  PipelineCounts counts;
  Answers answers = SplitAnswers(input);
  for (const auto& answer : answers) {
    for (const std::string& f : answer) {
      CheckDecoders(f);
      ++counts.frames;
    }
  }

  auto link = std::make_shared<ScriptLink>(std::move(answers));
  CheckingEvents events;
  std::deque<std::function<void()>> tasks;
  MeshCoreOptions opts;
  opts.spawn = [&tasks](std::function<void()> fn) -> Result<void> {
    tasks.push_back(std::move(fn));
    return Ok();
  };
  opts.timeout = std::chrono::nanoseconds(0);
  opts.now = [] { return Time::FromUnix(1714564800); };
  std::shared_ptr<MeshCore> client = NewMeshCore(link, &events, opts);
  link->SetClient(client.get());
  auto run_tasks = [&tasks] {
    while (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  };

  counts.started = client->Start().ok();
  run_tasks();
  std::vector<Contact> contacts = client->Contacts();
  std::vector<Channel> channels = client->Channels();
  for (const Contact& c : contacts) Check(IsHexKey(c.key, 64), "table key");
  if (!contacts.empty() && client->SendDirect(contacts[0].key, "hi").ok()) {
    ++counts.sent;
  }
  if (!channels.empty() && client->SendChannel(channels[0].index, "hi").ok()) {
    ++counts.sent;
  }
  run_tasks();
  while (link->Deliver()) run_tasks();
  client->Close();
  counts.contacts = client->Contacts().size();
  counts.channels = client->Channels().size();
  counts.received = events.received;
  Check(counts.channels <= static_cast<size_t>(kChannelSlots), "channels");
  return counts;
}

}  // namespace brm::mesh::fuzz

#endif  // BRM_MESH_FUZZ_PIPELINE_H_
