// The hub's conversation list and sending: how a conversation id names a
// channel or a contact of the radio.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "mesh/hub.h"

namespace brm::mesh {

namespace {

constexpr std::string_view kChannelPrefix = "ch:";
constexpr std::string_view kContactPrefix = "c:";
// A contact conversation is named by the key prefix that direct messages
// carry on the air: 6 bytes, 12 hex digits.
constexpr size_t kConvKeyDigits = 12;

// The name of a conversation known only from its messages.
std::string ConvName(const Message& m) {
  if (m.conv.starts_with(kChannelPrefix)) {
    return "Channel " + m.conv.substr(kChannelPrefix.size());
  }
  if (!m.out && !m.from.empty()) return m.from;
  return "Contact " + std::string(TrimPrefix(m.conv, kContactPrefix));
}

// The decimal integer at the start of s (an optional sign, then digits;
// what follows is not read). None when s does not start with one or it
// does not fit.
std::optional<int64_t> LeadingInt(std::string_view s) {
  size_t end = s.starts_with('-') || s.starts_with('+') ? 1 : 0;
  size_t digits = end;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == digits) return std::nullopt;
  return ParseInt(s.substr(0, end));
}

bool IsLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// The full key of the one contact that conv ("c:" and 12 hex digits)
// names. The radio addresses a direct text by those 6 key bytes alone, so
// a prefix that several contacts share cannot name one of them.
Result<std::string> KeyFor(const Radio& radio, std::string_view conv) {
  std::string_view prefix = conv.substr(kContactPrefix.size());
  if (prefix.size() != kConvKeyDigits || !IsLowerHex(prefix)) {
    return Errorf("bad conversation %q", conv);
  }
  std::optional<std::string> key;
  for (const Contact& c : radio.Contacts()) {
    if (!c.key.starts_with(prefix)) continue;
    if (key) return Errorf("the radio knows several contacts for %q", conv);
    key = c.key;
  }
  if (!key) return Error("the radio does not know this contact");
  return *key;
}

}  // namespace

std::vector<Conversation> Hub::Conversations() const {
  MutexLock lock(&mu_);
  // Rows keep the place of their first insertion; a later insertion of
  // the same id replaces the row there.
  std::vector<Conversation> rows;
  std::map<std::string, size_t, std::less<>> at;
  auto insert = [&](Conversation c) -> size_t {
    auto [it, fresh] = at.try_emplace(c.id, rows.size());
    if (fresh) {
      rows.push_back(std::move(c));
    } else {
      rows[it->second] = std::move(c);
    }
    return it->second;
  };
  if (radio_) {
    for (const Channel& ch : radio_->Channels()) {
      Conversation c;
      c.id = Sprintf("ch:%d", ch.index);
      c.name = ch.name;
      c.channel = true;
      insert(std::move(c));
    }
    for (const Contact& contact : radio_->Contacts()) {
      if (contact.type != 1) continue;  // rooms and repeaters take no texts
      Conversation c;
      c.id =
          std::string(kContactPrefix) + contact.key.substr(0, kConvKeyDigits);
      c.name = contact.name;
      c.hops = contact.path_len;
      c.time = contact.last_seen;
      insert(std::move(c));
    }
  }
  for (const Message& m : messages_) {
    auto it = at.find(m.conv);
    size_t row;
    if (it != at.end()) {
      row = it->second;
    } else {
      Conversation c;
      c.id = m.conv;
      c.name = ConvName(m);
      c.channel = m.conv.starts_with(kChannelPrefix);
      row = insert(std::move(c));
    }
    Conversation& c = rows[row];
    c.last = m.text;
    if (!m.out && !m.from.empty() && c.channel) c.last = m.from + ": " + m.text;
    c.time = m.time;
  }
  for (Conversation& c : rows) {
    auto it = unread_.find(c.id);
    c.unread = it != unread_.end() ? it->second : 0;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Conversation& a, const Conversation& b) {
                     if (a.channel != b.channel) return a.channel;
                     return a.time > b.time;
                   });
  return rows;
}

Result<Message> Hub::Send(std::string_view conv, std::string_view text) {
  std::shared_ptr<MeshCore> radio;
  Message m;
  {
    MutexLock lock(&mu_);
    if (!radio_ || !state_.connected) return ErrNoRadio;
    radio = radio_;
    if (std::optional<SelfInfo> self = radio_->Self()) m.from = self->name;
  }
  m.id = RandomHex(8);
  m.conv = std::string(conv);
  m.out = true;
  m.text = std::string(text);
  m.time = Now();
  if (conv.starts_with(kChannelPrefix)) {
    // A channel number travels as one byte; one outside it would wrap onto
    // another channel.
    std::optional<int64_t> n = LeadingInt(conv.substr(kChannelPrefix.size()));
    if (!n || *n < 0 || *n > 255) return Errorf("bad channel %q", conv);
    BRM_RETURN_IF_ERROR(radio->SendChannel(static_cast<int>(*n), text));
  } else if (conv.starts_with(kContactPrefix)) {
    BRM_ASSIGN_OR_RETURN(std::string key, KeyFor(*radio, conv));
    BRM_ASSIGN_OR_RETURN(m.ack, radio->SendDirect(key, text));
  } else {
    return Errorf("bad conversation %q", conv);
  }
  m.status = "sent";
  {
    MutexLock lock(&mu_);
    AppendLocked(m);
  }
  Save();
  return m;
}

}  // namespace brm::mesh
