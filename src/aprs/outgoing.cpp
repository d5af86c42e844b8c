/*
 * Builds outgoing traffic in two stages: plain functions compose the information text, then
 * BuildFrame wraps it in an AX.25 frame and KISS framing. CheckAddressee and CheckText have to run
 * first for a message, since MessageInfo joins its arguments without checking them. For a beacon,
 * PositionInfo gets its coordinates from LatText and LonText, which leave the splitting and
 * rounding to DegMin. No state is kept between calls.
 */
#include "aprs/outgoing.h"

#include <cmath>
#include <optional>

#include "aprs/ax25.h"
#include "aprs/errors.h"
#include "aprs/kiss.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace brm::aprs {

Result<std::string> BuildFrame(const Address& sender,
                               const std::vector<std::string>& path,
                               std::string_view info) {
  if (sender.call.empty()) return ErrNoCallsign;
  std::vector<Address> via;
  via.reserve(path.size());
  for (const std::string& entry : path) {
    std::optional<Address> a = ParseAddress(entry);
    // A set h is the mark of an entry already repeated, which has no place on a frame that is only
    // now being sent.
    if (!a || a->h) return NewInputError("bad path entry " + entry);
    via.push_back(std::move(*a));
  }
  Address dst{std::string(kDestCall), 0, false};
  BRM_ASSIGN_OR_RETURN(std::string ax25, EncodeAX25(dst, sender, via, info));
  return KissEncode(ax25);
}

Result<std::string> CheckAddressee(std::string_view addressee) {
  // Trimming comes before the length check, so surrounding blanks do not count towards the 9
  // bytes.
  std::string clean = utf8::ToUpper(TrimSpace(addressee));
  if (clean.empty() || clean.size() > kMaxAddressee) {
    return NewInputError("The addressee is 1 to 9 characters.");
  }
  for (char c : clean) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      return NewInputError("The addressee holds letters, digits and '-' only.");
    }
  }
  return clean;
}

Result<void> CheckText(std::string_view text) {
  if (text.empty()) return NewInputError("Type a message.");
  if (text.size() > kMaxMessageText) {
    return NewInputError(
        Sprintf("A message is at most %d bytes.", kMaxMessageText));
  }
  // These three mark the message number and the reply-ack extension on the
  // air, so a body holding them would be misread by the receiver.
  if (text.find_first_of("|~{") != std::string_view::npos) {
    return NewInputError("A message cannot hold | ~ or {.");
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    // Decoding whole runes keeps the bytes of a multi-byte character from being judged singly.
    // kRuneError also matches a U+FFFD typed in the text, so that is refused as well.
    utf8::Decoded d = utf8::DecodeRune(rest);
    if (d.rune < 0x20 || d.rune == 0x7F || d.rune == utf8::kRuneError) {
      return NewInputError("A message holds printable characters only.");
    }
    rest.remove_prefix(d.size);
  }
  return Ok();
}

std::string MessageInfo(std::string_view addressee, std::string_view text,
                        std::string_view msg_id) {
  std::string out = ":";
  out.append(addressee);
  if (addressee.size() < kMaxAddressee) {
    // The padding puts the second ':' at index 10 for any addressee of up to 9 bytes.
    out.append(kMaxAddressee - addressee.size(), ' ');
  }
  out += ':';
  out.append(text);
  if (!msg_id.empty()) {
    out += '{';
    out.append(msg_id);
  }
  return out;
}

DegMinutes DegMin(double x) {
  // Guards against values no caller should pass, so the integer conversion
  // below stays defined.
  if (!(x >= 0)) x = 0;
  if (x > 1e6) x = 1e6;
  DegMinutes out;
  double whole = std::floor(x);
  out.degrees = static_cast<int>(whole);
  // Rounds in hundredths of a minute: 49.0583333 leaves 349.9998, which rounds to 350 and gives
  // 3.5.
  out.minutes = std::round((x - whole) * 6000) / 100;
  // 12.99999 rounds to 60 minutes. The carry makes it 13 degrees 0, where the text would otherwise
  // read "1260.00".
  if (out.minutes >= 60) {
    out.degrees += 1;
    out.minutes = 0;
  }
  return out;
}

std::string LatText(double lat) {
  DegMinutes dm = DegMin(std::fabs(lat));
  // The width 5 counts the point and both decimals, so 3.5 prints as 03.50.
  return Sprintf("%02d%05.2f%s", dm.degrees, dm.minutes, lat < 0 ? "S" : "N");
}

std::string LonText(double lon) {
  DegMinutes dm = DegMin(std::fabs(lon));
  return Sprintf("%03d%05.2f%s", dm.degrees, dm.minutes, lon < 0 ? "W" : "E");
}

std::string PositionInfo(std::string_view symbol, std::string_view comment,
                         double lat, double lon) {
  if (symbol.size() != 2) symbol = "/-";
  std::string out = "!";
  out += LatText(lat);
  out += symbol[0];
  out += LonText(lon);
  out += symbol[1];
  // A byte cut, not a character cut: the comment field is counted in bytes
  // on the air.
  out.append(comment.substr(0, kMaxPositionComment));
  return out;
}

}  // namespace brm::aprs
