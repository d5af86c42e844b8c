/*
 * Translates between raw AX.25 bytes and AX25Frame, one 7-byte address field at a time. Decoding
 * walks the fields until one carries the last flag, then checks control, protocol and information
 * length in that order. Encoding checks all its input before it writes a byte, so a refusal never
 * yields a partial frame. DecodeField and AppendField mirror each other and must change together.
 */
#include "aprs/ax25.h"

#include <cstdint>
#include <optional>

namespace brm::aprs {

const Error ErrAX25Bad = Error::Sentinel("ax25_bad");
const Error ErrNotUI = Error::Sentinel("not_ui");

namespace {

constexpr size_t kFieldLen = 7;
constexpr size_t kMaxAddresses = 2 + kAX25MaxPath;

struct Field {
  Address addr;
  bool last = false;
};

std::optional<Field> DecodeField(std::string_view f) {
  Field out;
  bool padding = false;
  for (size_t i = 0; i < 6; ++i) {
    // The cast comes before the shift because a plain char may be signed, and 0x82 would then
    // shift in a sign bit instead of giving 'A' (0x41).
    uint8_t b = static_cast<uint8_t>(f[i]);
    // Bit 0 ends the address list and may only be set in a field's seventh byte.
    if (b & 0x01) return std::nullopt;
    char c = static_cast<char>(b >> 1);
    if (c == ' ') {
      padding = true;
      continue;
    }
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // After the first padding space only spaces may follow, so "A A" is refused rather than read
    // as "AA".
    if (!alnum || padding) return std::nullopt;
    out.addr.call += c;
  }
  if (out.addr.call.empty()) return std::nullopt;
  uint8_t b = static_cast<uint8_t>(f[6]);
  out.addr.ssid = (b >> 1) & 0x0F;
  out.addr.h = (b & 0x80) != 0;
  out.last = (b & 0x01) != 0;
  return out;
}

void AppendField(std::string& out, const Address& a, bool mark, bool last) {
  for (size_t i = 0; i < 6; ++i) {
    char c = i < a.call.size() ? a.call[i] : ' ';
    out.push_back(static_cast<char>(static_cast<uint8_t>(c) << 1));
  }
  // SSID 1 with the mark gives 0x02 | 0xE0 = 0xE2, and the last flag makes it 0xE3.
  uint8_t b = static_cast<uint8_t>(a.ssid << 1) | (mark ? 0xE0 : 0x60);
  if (last) b |= 0x01;
  out.push_back(static_cast<char>(b));
}

bool Encodable(const Address& a) {
  return ValidCall(a.call) && a.ssid >= 0 && a.ssid <= 15;
}

}  // namespace

Result<AX25Frame> DecodeAX25(std::string_view body) {
  std::vector<Address> addrs;
  size_t pos = 0;
  for (;;) {
    // The subtraction cannot wrap, since pos only moves past bytes this check has found present.
    if (body.size() - pos < kFieldLen) return ErrAX25Bad;
    std::optional<Field> f = DecodeField(body.substr(pos, kFieldLen));
    if (!f) return ErrAX25Bad;
    pos += kFieldLen;
    addrs.push_back(std::move(f->addr));
    if (f->last) {
      if (addrs.size() < 2) return ErrAX25Bad;
      break;
    }
    // A tenth field without the last flag would need an eleventh.
    if (addrs.size() == kMaxAddresses) return ErrAX25Bad;
  }
  if (body.size() - pos < 2) return ErrAX25Bad;
  if (static_cast<uint8_t>(body[pos]) != kAX25ControlUI ||
      static_cast<uint8_t>(body[pos + 1]) != kAX25PidNoLayer3) {
    return ErrNotUI;
  }
  pos += 2;
  std::string_view info = body.substr(pos);
  if (info.empty() || info.size() > kAX25MaxInfo) return ErrAX25Bad;

  AX25Frame frame;
  // In the destination and source, bit 7 is the command/response bit, not a
  // repeated mark.
  frame.dst = std::move(addrs[0]);
  frame.dst.h = false;
  frame.src = std::move(addrs[1]);
  frame.src.h = false;
  // The loop ends with at least two addresses, so begin() + 2 is valid and gives an empty path
  // when there are exactly two.
  frame.path.assign(std::make_move_iterator(addrs.begin() + 2),
                    std::make_move_iterator(addrs.end()));
  frame.info = std::string(info);
  return frame;
}

Result<std::string> EncodeAX25(const Address& dst, const Address& src,
                               const std::vector<Address>& path,
                               std::string_view info) {
  if (path.size() > kAX25MaxPath || info.empty() ||
      info.size() > kAX25MaxInfo) {
    return ErrAX25Bad;
  }
  if (!Encodable(dst) || !Encodable(src)) return ErrAX25Bad;
  for (const Address& a : path) {
    if (!Encodable(a)) return ErrAX25Bad;
  }
  std::string out;
  out.reserve(info.size() + kFieldLen * (2 + path.size()) + 2);
  AppendField(out, dst, false, false);
  // Without a path, the source is the final field and must carry the last flag.
  AppendField(out, src, false, path.empty());
  for (size_t i = 0; i < path.size(); ++i) {
    AppendField(out, path[i], path[i].h, i + 1 == path.size());
  }
  out.push_back(static_cast<char>(kAX25ControlUI));
  out.push_back(static_cast<char>(kAX25PidNoLayer3));
  out.append(info);
  return out;
}

}  // namespace brm::aprs
