// The frame that this system puts inside every Iridium short-burst-data (SBD)
// message, and the cutting and pricing of a text into such frames.
//
// A text travels as 1 to 4 parts of at most 258 bytes; each part is one SBD
// message of 12 + n bytes:
//
//   offset 0   "RB"                 the prefix
//   offset 2   7 ASCII digits       a serial number (the destination's)
//   offset 9   0x01                 the format byte
//   offset 10  message number       0 to 255, the same for all parts
//   offset 11  part << 4 | parts    part 1..4, part count 1..4
//   offset 12  the part's UTF-8 text, to the end of the SBD message
//
// There is no length and no checksum: the SBD protocol carries both. The
// reader also takes a frame without the 9-byte prefix. The network prices a
// message in credits of 50 bytes, so every started 50 bytes of a frame cost
// one credit.
//
// Everything here is a pure function of its arguments and thread-safe.
#ifndef BRM_ROCKBLOCK_FRAME_H_
#define BRM_ROCKBLOCK_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::rockblock {

inline constexpr size_t kMaxPartBytes = 258;
inline constexpr int kMaxParts = 4;
inline constexpr size_t kFrameHeadBytes = 12;
inline constexpr size_t kMaxFrameBytes = kFrameHeadBytes + kMaxPartBytes;

// One decoded SBD message.
struct Frame {
  std::string serial;  // the prefix's 7 digits; empty when there was none
  uint8_t num = 0;     // the message number
  int part = 0;        // which part, from 1
  int parts = 0;       // how many parts the message has, 1 to 4
  std::string text;    // this part's UTF-8 text

  // "msg %d part %d/%d", for log lines.
  std::string String() const;
};

// True iff s is exactly 7 ASCII digits (no trimming).
bool ValidSerial(std::string_view s);

// Cuts text into at most 4 parts of at most 258 bytes, each cut at the start
// of a UTF-8 character; the parts joined give text back byte for byte.
// Fails with the InputError "Message is empty" or "Too long".
Result<std::vector<std::string>> Split(std::string_view text);

// What one part of n bytes costs: one credit per started 50 bytes of its
// frame of n + 12 bytes.
int PartCredits(size_t n);

// The credits that sending text costs (the sum of PartCredits over its
// Split parts), or the error of Split unchanged.
Result<int> Credits(std::string_view text);

// "1 credit" for 1, otherwise the number followed by " credits".
std::string CreditsText(int credits);

// The frame's bytes: "RB", serial, 0x01, num, part * 16 + parts, text.
// REQUIRES: ValidSerial(serial), 1 <= part <= parts <= 4, text of at most
// 258 bytes (the caller has checked and split).
std::string EncodeFrame(std::string_view serial, uint8_t num, int part,
                        int parts, std::string_view text);

// Reads one received SBD message; ErrNotFrame for anything that is not a
// whole frame of this system. The Frame holds copies of the bytes.
Result<Frame> DecodeFrame(std::string_view sbd);

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_FRAME_H_
