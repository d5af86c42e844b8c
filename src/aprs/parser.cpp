// Dispatch on the data type identifier, and the packet kinds that carry no
// position encoding of their own: messages, status, objects, items, weather
// without position and third party packets.
#include "aprs/parser.h"

#include <cstdio>

#include "aprs/parse_internal.h"
#include "base/strings.h"

namespace brm::aprs {

namespace {

using internal::Byte;
using internal::IsDigit;
using internal::Text;

// p is taken by reference because the parse that fills it runs as the other argument of the same
// call. Both arguments are complete before the body runs, so p is moved out only once filled; a
// by-value p could be copied before the parse.
ParseResult Done(Packet& p, std::string why) {
  if (!why.empty()) return ParseResult::Drop(std::move(why));
  return ParseResult{std::move(p), ""};
}

std::string TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return Text(s);
}

bool ValidMsgID(std::string_view id) {
  if (id.empty() || id.size() > 5) return false;
  for (char c : id) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c);
    if (!alnum) return false;
  }
  return true;
}

constexpr std::string_view kTelemetryPrefixes[] = {"PARM.", "UNIT.", "EQNS.",
                                                   "BITS."};

std::string Message(Packet& p, std::string_view body) {
  // The addressee fills bytes 0 to 8 and ':' is byte 9, so a body of exactly 10 bytes is a message
  // with empty text and is accepted.
  if (body.size() < 10 || body[9] != ':') return "bad_message";
  MessagePart m;
  m.addressee = TrimTrailingSpaces(body.substr(0, 9));
  if (m.addressee.empty()) return "bad_message";
  std::string text = Text(body.substr(10));
  for (std::string_view prefix : kTelemetryPrefixes) {
    if (text.starts_with(prefix)) return "ignored:telemetry";
  }
  // A text that merely begins with these letters can fall through: "acknowledged" leaves
  // "nowledged", too long for an id, and stays a plain message.
  if (text.starts_with("ack") || text.starts_with("rej")) {
    std::string_view rest = TrimSpace(std::string_view(text).substr(3));
    if (ValidMsgID(rest)) {
      (text[0] == 'a' ? m.ack : m.rej) = true;
      m.id = std::string(rest);
      p.msg = std::move(m);
      return "";
    }
  }
  // The last '{' is taken so that earlier ones stay in the text, and a '}' ends the number:
  // "a{b{12}AB" gives the text "a{b" and the id "12", and AB is dropped.
  size_t brace = text.rfind('{');
  bool numbered = false;
  if (brace != std::string::npos) {
    std::string_view id = std::string_view(text).substr(brace + 1);
    id = id.substr(0, id.find('}'));
    if (ValidMsgID(id)) {
      m.id = std::string(id);
      m.text = text.substr(0, brace);
      numbered = true;
    }
  }
  // Without a valid number the whole text is kept, brace included.
  if (!numbered) m.text = std::move(text);
  m.bulletin = m.addressee.starts_with("BLN");
  p.msg = std::move(m);
  return "";
}

std::string Status(Packet& p, std::string_view body) {
  if (body.size() >= 7 && body[6] == 'z') {
    bool stamp = true;
    // Only six digits before the 'z' make a timestamp to remove. A status such as "on airz" also
    // has 'z' at index 6 and keeps its whole text.
    for (size_t i = 0; i < 6; ++i) stamp = stamp && IsDigit(body[i]);
    if (stamp) body.remove_prefix(7);
  }
  p.status = Text(body);
  return "";
}

std::string Object(Packet& p, std::string_view body) {
  // Bytes 0 to 8 are the name, 9 the live or killed mark, 10 to 16 the timestamp, which is skipped
  // unread. The position starts at 17, so 18 bytes leave it at least one.
  if (body.size() < 18) return "bad_object";
  p.name = TrimTrailingSpaces(body.substr(0, 9));
  if (body[9] == '_') {
    p.killed = true;
  } else if (body[9] != '*') {
    return "bad_object";
  }
  if (p.name.empty()) return "bad_object";
  return internal::ParsePosition(p, body.substr(17));
}

std::string Item(Packet& p, std::string_view body) {
  size_t end = std::string_view::npos;
  // A name has 3 to 9 bytes, so a '!' or '_' within the first three belongs to the name. In "AID
  // #2!" the name ends at index 6.
  for (size_t i = 3; i < 10 && i < body.size(); ++i) {
    if (body[i] == '!' || body[i] == '_') {
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos) return "bad_object";
  p.name = Text(body.substr(0, end));
  p.killed = body[end] == '_';
  return internal::ParsePosition(p, body.substr(end + 1));
}

std::string PositionlessWeather(Packet& p, std::string_view info) {
  // info still has its type byte, so the eight digits sit at 1 to 8 and the weather letters start
  // at 9.
  if (info.size() < 9) return "bad_weather";
  for (size_t i = 1; i < 9; ++i) {
    if (!IsDigit(info[i])) return "bad_weather";
  }
  p.wx.emplace();
  p.comment = internal::ParseWeather(info.substr(9), *p.wx);
  return "";
}

// "SRC>DST,PATH1,PATH2:info", the form of a monitor line and of the header
// inside a third party packet; bad names the drop of a malformed header.
ParseResult ParseHeaderAndInfo(std::string_view line, int depth,
                               std::string_view bad) {
  // The first ':' ends the header. Later ones belong to the information, which for a message has
  // colons of its own, and a '>' in there cannot be taken for the header's.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return ParseResult::Drop(std::string(bad));
  std::string_view header = line.substr(0, colon);
  size_t gt = header.find('>');
  if (gt == std::string_view::npos) return ParseResult::Drop(std::string(bad));
  std::string_view src = header.substr(0, gt), rest = header.substr(gt + 1);
  if (src.empty() || rest.empty()) return ParseResult::Drop(std::string(bad));
  std::vector<std::string> parts = Split(rest, ",");
  std::vector<std::string> path(parts.begin() + 1, parts.end());
  return ParseInfo(src, parts[0], path, depth, line.substr(colon + 1));
}

ParseResult ThirdParty(int depth, std::string_view rest) {
  // ParseInfo, ThirdParty and ParseHeaderAndInfo call each other in a ring. This check ends it
  // after one inner packet, and the result then describes that inner packet, not its carrier.
  if (depth >= 1) return ParseResult::Drop("third_party_nested");
  return ParseHeaderAndInfo(rest, depth + 1, "third_party_bad");
}

std::string IgnoredReason(unsigned char type) {
  // Space and bytes outside printable ASCII are written in hex, so a space gives "ignored:0x20".
  if (type >= 0x21 && type <= 0x7E) {
    return std::string("ignored:") + static_cast<char>(type);
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", type);
  return std::string("ignored:0x") + hex;
}

}  // namespace

ParseResult ParseInfo(std::string_view from, std::string_view to,
                      const std::vector<std::string>& path, int depth,
                      std::string_view info) {
  if (info.empty()) return ParseResult::Drop("empty");
  Packet p;
  p.from = std::string(from);
  p.to = std::string(to);
  p.path = path;
  unsigned char type = Byte(info, 0);
  std::string_view body = info.substr(1);
  switch (type) {
    case '!':
    case '=':
      p.kind = PacketKind::kPosition;
      return Done(p, internal::ParsePosition(p, body));
    case '/':
    case '@':
      p.kind = PacketKind::kPosition;
      // The type byte and a 7-byte timestamp come before the position. The check also keeps
      // substr(8) from throwing on a shorter input.
      if (info.size() < 8)
        return ParseResult::Drop(std::string(internal::kBadPosition));
      return Done(p, internal::ParsePosition(p, info.substr(8)));
    case '\'':
    case '`':
      p.kind = PacketKind::kMicE;
      return Done(p, internal::ParseMicE(p, to, body));
    case ')':
      p.kind = PacketKind::kItem;
      return Done(p, Item(p, body));
    case ';':
      p.kind = PacketKind::kObject;
      return Done(p, Object(p, body));
    case ':':
      p.kind = PacketKind::kMessage;
      return Done(p, Message(p, body));
    case '>':
      p.kind = PacketKind::kStatus;
      return Done(p, Status(p, body));
    case '_':
      p.kind = PacketKind::kWeather;
      return Done(p, PositionlessWeather(p, info));
    case '}':
      return ThirdParty(depth, body);
    default:
      return ParseResult::Drop(IgnoredReason(type));
  }
}

ParseResult ParseTNC2(std::string_view line) {
  return ParseHeaderAndInfo(line, 0, "tnc2_bad");
}

ParseResult ParseFrame(const AX25Frame& frame) {
  std::vector<std::string> path;
  path.reserve(frame.path.size());
  for (const Address& a : frame.path) path.push_back(a.String());
  return ParseInfo(frame.src.String(), frame.dst.String(), path, 0, frame.info);
}

}  // namespace brm::aprs
