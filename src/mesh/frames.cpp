#include "mesh/frames.h"

#include "base/coding.h"
#include "base/format.h"
#include "base/strings.h"

namespace brm::mesh {

namespace {

uint8_t At(std::string_view frame, size_t i) {
  return static_cast<uint8_t>(frame[i]);
}

std::string_view DropTrailingZeros(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

// The received time of a message or contact: the sender's stamp as a point
// in time (a stamp of 0 is the start of 1970, not the zero time).
Time StampTime(std::string_view frame, size_t at) {
  return Time::FromUnix(LoadU32(frame.data() + at));
}

// The radio reports signal-to-noise as a signed byte in quarter decibels.
double QuarterDB(std::string_view frame, size_t at) {
  return static_cast<int8_t>(At(frame, at)) / 4.0;
}

std::string Command(uint8_t code) { return std::string(1, char(code)); }

// A direct message whose key prefix starts at `base` (1, or 4 after the
// signal-quality bytes): prefix, path length, text kind, stamp, text.
std::optional<Message> Direct(std::string_view frame, size_t base) {
  if (frame.size() < base + 12) return std::nullopt;
  uint8_t kind = At(frame, base + 7);
  if (kind != 0 && kind != 2) return std::nullopt;
  std::string_view text = frame.substr(base + 12);
  // A signed text carries four bytes of the signer's key before the words.
  if (kind == 2 && text.size() >= 4) text.remove_prefix(4);
  Message m;
  m.conv = "c:" + HexEncode(frame.substr(base, kKeyPrefixSize));
  m.text = std::string(DropTrailingZeros(text));
  m.time = StampTime(frame, base + 8);
  return m;
}

// A channel message: channel number at `base`, stamp at base + 3, text
// from base + 7.
std::optional<Message> ChannelText(std::string_view frame, size_t base) {
  if (frame.size() < base + 7) return std::nullopt;
  Message m;
  m.conv = Sprintf("ch:%d", At(frame, base));
  std::string_view text = DropTrailingZeros(frame.substr(base + 7));
  // Radios send channel texts as "<sender>: <text>"; a longer "name"
  // than a radio's name field is ordinary text that happens to hold ": ".
  size_t colon = text.find(": ");
  if (colon != std::string_view::npos && colon <= kNameFieldSize) {
    m.from = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 2);
  }
  m.text = std::string(text);
  m.time = StampTime(frame, base + 3);
  return m;
}

}  // namespace

std::string ErrCodeText(uint8_t code) {
  switch (code) {
    case 1:
      return "the radio does not support this command";
    case 2:
      return "the radio does not know that contact or channel";
    case 3:
      return "the radio's table is full, or the message is too long";
    case 4:
      return "the radio is busy";
    case 6:
      return "the radio refused the request";
    default:
      return Sprintf("the radio returned error %d", code);
  }
}

Error RadioError(uint8_t code) {
  return Error::WithPayload(ErrCodeText(code), ErrCode{code});
}

std::string CString(std::string_view field) {
  return std::string(field.substr(0, field.find('\0')));
}

std::optional<Contact> ParseContact(std::string_view frame) {
  if (frame.size() < kContactFrameSize) return std::nullopt;
  Contact c;
  c.key = HexEncode(frame.substr(1, 32));
  c.type = At(frame, 33);
  c.path_len = At(frame, 35) == 0xFF ? -1 : At(frame, 35);
  c.name = CString(frame.substr(100, kNameFieldSize));
  uint32_t heard = LoadU32(frame.data() + 132);
  if (heard != 0) c.last_seen = Time::FromUnix(heard);
  return c;
}

std::optional<SelfInfo> ParseSelf(std::string_view frame) {
  if (frame.size() < kSelfInfoMinSize) return std::nullopt;
  SelfInfo s;
  s.key = HexEncode(frame.substr(4, 32));
  s.name = std::string(DropTrailingZeros(frame.substr(kSelfInfoMinSize)));
  return s;
}

std::optional<Channel> ParseChannel(std::string_view frame) {
  if (frame.size() < kChannelInfoMinSize || At(frame, 0) != kReplyChannelInfo)
    return std::nullopt;
  std::string name = CString(frame.substr(2, kNameFieldSize));
  if (name.empty()) return std::nullopt;
  return Channel{At(frame, 1), std::move(name)};
}

std::optional<Message> DecodeMessage(std::string_view frame) {
  if (frame.empty()) return std::nullopt;
  std::optional<Message> m;
  switch (At(frame, 0)) {
    case kReplyDirect:
      return Direct(frame, 1);
    case kReplyChannel:
      return ChannelText(frame, 1);
    case kReplyDirectSNR:
      m = Direct(frame, 4);
      break;
    case kReplyChannelSNR:
      m = ChannelText(frame, 4);
      break;
    default:
      return std::nullopt;
  }
  if (m) m->snr = QuarterDB(frame, 1);
  return m;
}

Result<void> CheckText(std::string_view text) {
  if (TrimSpace(text).empty()) return Error("the message is empty");
  if (text.size() > kMaxTextBytes) {
    return Errorf("the message is %d bytes; the radio carries at most %d",
                  text.size(), kMaxTextBytes);
  }
  if (text.find('\0') != std::string_view::npos) {
    return Error("the message has a NUL character");
  }
  return Ok();
}

std::string DeviceQueryFrame() { return Command(kCmdDeviceQuery) + "\x03"; }

std::string AppStartFrame() {
  return Command(kCmdAppStart) + "\x01" + std::string(6, '\0') + "Brindlemarsh";
}

std::string SetClockFrame(uint32_t unix_secs) {
  std::string f = Command(kCmdSetClock);
  AppendU32(&f, unix_secs);
  return f;
}

std::string ListContactsFrame() { return Command(kCmdListContacts); }

std::string ChannelInfoFrame(uint8_t channel) {
  return Command(kCmdChannelInfo) + char(channel);
}

std::string NextMessageFrame() { return Command(kCmdNextMessage); }

std::string DirectTextFrame(uint32_t stamp, std::string_view key,
                            std::string_view text) {
  std::string f = Command(kCmdSendDirect) + std::string(2, '\0');
  AppendU32(&f, stamp);
  f.append(key.substr(0, kKeyPrefixSize));
  f.append(text);
  return f;
}

std::string ChannelTextFrame(uint8_t channel, uint32_t stamp,
                             std::string_view text) {
  std::string f = Command(kCmdSendChannel) + '\0' + char(channel);
  AppendU32(&f, stamp);
  f.append(text);
  return f;
}

}  // namespace brm::mesh
