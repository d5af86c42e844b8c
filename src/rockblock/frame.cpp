/*
 * Cuts a message into parts, prices them in credits and converts each part to and from its binary
 * frame. Split decides the parts, and Credits goes through it, so a price matches the parts sent.
 * EncodeFrame asserts its inputs, while DecodeFrame takes arbitrary bytes and answers ErrNotFrame
 * for what does not fit.
 */
#include "rockblock/frame.h"

#include <cassert>

#include "base/format.h"
#include "base/utf8.h"
#include "rockblock/errors.h"

namespace brm::rockblock {

namespace {

constexpr char kFormatByte = 0x01;
constexpr size_t kPrefixBytes = 9;  // "RB" and 7 digits
constexpr int kBytesPerCredit = 50;

bool IsContinuation(char b) {
  return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

}  // namespace

std::string Frame::String() const {
  return Sprintf("msg %d part %d/%d", num, part, parts);
}

bool ValidSerial(std::string_view s) {
  if (s.size() != 7) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::vector<std::string>> Split(std::string_view text) {
  if (text.empty()) return NewInputError("Message is empty");
  std::vector<std::string> parts;
  std::string_view rest = text;
  while (rest.size() > kMaxPartBytes) {
    // The largest cut that starts a character; a run of 258 continuation
    // bytes (not UTF-8 at all) is cut at 258 so the loop always advances.
    size_t cut = kMaxPartBytes;
    while (cut > 0 && IsContinuation(rest[cut])) --cut;
    if (cut == 0) cut = kMaxPartBytes;
    parts.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut);
    // Checked inside the loop too, so a huge text is refused early.
    if (parts.size() > kMaxParts) return NewInputError("Too long");
  }
  parts.emplace_back(rest);
  if (parts.size() > kMaxParts) return NewInputError("Too long");
  return parts;
}

int PartCredits(size_t n) {
  // Rounds up: 50 bytes including the head cost 1 credit, 51 cost 2.
  return static_cast<int>((n + kFrameHeadBytes + kBytesPerCredit - 1) /
                          kBytesPerCredit);
}

Result<int> Credits(std::string_view text) {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> parts, Split(text));
  int credits = 0;
  for (const std::string& p : parts) credits += PartCredits(p.size());
  return credits;
}

std::string CreditsText(int credits) {
  if (credits == 1) return "1 credit";
  return Sprintf("%d credits", credits);
}

std::string EncodeFrame(std::string_view serial, uint8_t num, int part,
                        int parts, std::string_view text) {
  assert(ValidSerial(serial));
  assert(1 <= part && part <= parts && parts <= kMaxParts);
  assert(text.size() <= kMaxPartBytes);
  std::string out;
  out.reserve(kFrameHeadBytes + text.size());
  out += "RB";
  out += serial;
  out.push_back(kFormatByte);
  out.push_back(static_cast<char>(num));
  // Part 2 of 3 gives 2 * 16 + 3 = 35, which DecodeFrame splits into 2 and 3 again.
  out.push_back(static_cast<char>(part * 16 + parts));
  out += text;
  return out;
}

Result<Frame> DecodeFrame(std::string_view sbd) {
  if (sbd.size() > kMaxFrameBytes) return ErrNotFrame;
  Frame f;
  // The prefix is optional; without it the serial is left unset.
  if (sbd.size() >= kPrefixBytes && sbd.substr(0, 2) == "RB" &&
      ValidSerial(sbd.substr(2, 7))) {
    f.serial = std::string(sbd.substr(2, 7));
    sbd.remove_prefix(kPrefixBytes);
  }
  if (sbd.size() < 3 || sbd[0] != kFormatByte) return ErrNotFrame;
  f.num = static_cast<uint8_t>(sbd[1]);
  // Unsigned first, as a signed char with its high bit set would shift to a negative part.
  auto place = static_cast<unsigned char>(sbd[2]);
  f.part = place >> 4;
  f.parts = place & 0x0F;
  if (f.parts == 0 || f.parts > kMaxParts || f.part == 0 || f.part > f.parts) {
    return ErrNotFrame;
  }
  std::string_view text = sbd.substr(3);
  if (!utf8::Valid(text)) return ErrNotFrame;
  f.text = std::string(text);
  return f;
}

}  // namespace brm::rockblock
