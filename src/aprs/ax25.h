// AX.25 UI frames: the link layer under APRS.
//
// DecodeAX25 reads one frame body as the KISS decoder hands it out: 2 to 10
// address fields (destination, source, up to 8 digipeaters), control 03 and
// protocol F0, and an information field of 1 to 256 bytes, which it copies.
// EncodeAX25 writes the same layout. Failures are the sentinels
// ErrAX25Bad ("ax25_bad") and ErrNotUI ("not_ui"), whose texts double as
// the hub's drop counters.
//
// Pure functions; safe on any thread.
#ifndef BRM_APRS_AX25_H_
#define BRM_APRS_AX25_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/address.h"
#include "base/error.h"

namespace brm::aprs {

inline constexpr size_t kAX25MaxPath = 8;
inline constexpr size_t kAX25MaxInfo = 256;
inline constexpr unsigned char kAX25ControlUI = 0x03;
inline constexpr unsigned char kAX25PidNoLayer3 = 0xF0;

extern const Error ErrAX25Bad;  // "ax25_bad"
extern const Error ErrNotUI;    // "not_ui"

// One decoded UI frame; it owns its information field.
struct AX25Frame {
  Address dst;
  Address src;
  std::vector<Address> path;  // each entry with its own has-been-repeated mark
  std::string info;           // 1 to 256 bytes
};

Result<AX25Frame> DecodeAX25(std::string_view body);

// The frame without KISS framing. The destination's and source's h marks are
// never written.
Result<std::string> EncodeAX25(const Address& dst, const Address& src,
                               const std::vector<Address>& path,
                               std::string_view info);

}  // namespace brm::aprs

#endif  // BRM_APRS_AX25_H_
