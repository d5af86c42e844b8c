// The KISS byte stream between this program and a TNC.
//
// KissDecoder turns the bytes a TNC sends, in chunks of any size, into whole
// data frames: it unescapes, bounds every frame at kKissMaxFrame bytes (type
// byte included, so a stream without frame ends cannot grow memory), and
// drops bad escapes, over-long frames and non-data commands, naming each drop
// to its counting callback by a reason text. Bytes before the first frame end
// are ignored. KissEncode wraps one AX.25 frame for sending on port 0.
//
// A KissDecoder is owned by one user and is not safe for concurrent use (the
// hub feeds it under its own lock). KissEncode is pure.
#ifndef BRM_APRS_KISS_H_
#define BRM_APRS_KISS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brm::aprs {

inline constexpr uint8_t kFend = 0xC0;
inline constexpr uint8_t kFesc = 0xDB;
inline constexpr uint8_t kTfend = 0xDC;
inline constexpr uint8_t kTfesc = 0xDD;
inline constexpr size_t kKissMaxFrame = 1024;

inline constexpr std::string_view kReasonKissBadEscape = "kiss_bad_escape";
inline constexpr std::string_view kReasonKissTooLong = "kiss_too_long";
inline constexpr std::string_view kReasonKissOther = "kiss_other";

class KissDecoder {
 public:
  using CountFn = std::function<void(std::string_view reason)>;
  // Receives the body of one data frame (without its type byte). The view
  // points into the decoder's buffer and is valid only during the call.
  using FrameFn = std::function<void(std::string_view body)>;

  explicit KissDecoder(CountFn count) : count_(std::move(count)) {}
  KissDecoder(const KissDecoder&) = delete;
  KissDecoder& operator=(const KissDecoder&) = delete;

  void Feed(std::string_view chunk, const FrameFn& frame);

  // Back to the initial state (not synced, empty), keeping the callback; the
  // hub calls it on every new connection.
  void Reset();

 private:
  void End(const FrameFn& frame);
  void Store(uint8_t b);
  void Count(std::string_view reason) {
    if (count_) count_(reason);
  }

  CountFn count_;
  std::array<char, kKissMaxFrame> buf_{};
  size_t len_ = 0;
  bool synced_ = false;  // a frame end has been seen since the last reset
  bool esc_ = false;     // the previous byte was FESC
  bool drop_ = false;    // discarding until the next frame end
};

// C0 00, the frame with C0 and DB escaped, C0.
std::string KissEncode(std::string_view ax25);

}  // namespace brm::aprs

#endif  // BRM_APRS_KISS_H_
