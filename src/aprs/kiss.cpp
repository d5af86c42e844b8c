/*
 * Turns a KISS byte stream, cut into chunks at any point, into data frames, and wraps outgoing
 * AX.25 frames the same way. Feed carries its state between calls, unescapes through Store and
 * passes a finished frame to End, which filters by command. A broken frame is counted once and
 * skipped up to the next frame end.
 */
#include "aprs/kiss.h"

namespace brm::aprs {

// Dropping synced_ discards bytes until a frame end, since a new stream may begin mid-frame.
void KissDecoder::Reset() {
  len_ = 0;
  synced_ = false;
  esc_ = false;
  drop_ = false;
}

void KissDecoder::Store(uint8_t b) {
  // The command byte counts towards the limit too.
  if (len_ >= kKissMaxFrame) {
    Count(kReasonKissTooLong);
    drop_ = true;
    len_ = 0;
    return;
  }
  buf_[len_++] = static_cast<char>(b);
}

void KissDecoder::End(const FrameFn& frame) {
  if (len_ == 0) return;  // back-to-back frame ends are idle fill
  // The high nibble is the TNC port: every port is taken. The low nibble is
  // the command, and only 0 carries data.
  if ((static_cast<uint8_t>(buf_[0]) & 0x0F) != 0) {
    Count(kReasonKissOther);
    return;
  }
  // The view points into buf_, which the next frame overwrites, so the callback must copy what it
  // keeps.
  if (frame) frame(std::string_view(buf_.data() + 1, len_ - 1));
}

void KissDecoder::Feed(std::string_view chunk, const FrameFn& frame) {
  for (char ch : chunk) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b == kFend) {
      // A frame end straight after an escape spoils the whole frame.
      if (esc_ && !drop_) {
        Count(kReasonKissBadEscape);
      } else if (synced_ && !drop_) {
        End(frame);
      }
      synced_ = true;
      esc_ = false;
      drop_ = false;
      len_ = 0;
      continue;
    }
    if (!synced_ || drop_) continue;
    if (esc_) {
      esc_ = false;
      if (b == kTfend) {
        Store(kFend);
      } else if (b == kTfesc) {
        Store(kFesc);
      } else {
        Count(kReasonKissBadEscape);
        drop_ = true;
        len_ = 0;
      }
      continue;
    }
    if (b == kFesc) {
      esc_ = true;
      continue;
    }
    Store(b);
  }
}

std::string KissEncode(std::string_view ax25) {
  std::string out;
  out.reserve(ax25.size() + 4);
  out.push_back(static_cast<char>(kFend));
  out.push_back('\0');
  for (char ch : ax25) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (b == kFend) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfend));
    } else if (b == kFesc) {
      out.push_back(static_cast<char>(kFesc));
      out.push_back(static_cast<char>(kTfesc));
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(static_cast<char>(kFend));
  return out;
}

}  // namespace brm::aprs
