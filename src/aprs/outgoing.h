// What this station puts on the air: the checks of a typed message, the APRS
// information texts of a message and of a position beacon, and the finished
// KISS frame to write to the TNC.
//
// Every frame goes to the destination APZBRM-0. BuildFrame refuses an empty
// callsign with ErrNoCallsign and a bad path entry with an InputError; the
// checks refuse with InputErrors whose texts are shown to the user.
//
// Pure functions; safe on any thread.
#ifndef BRM_APRS_OUTGOING_H_
#define BRM_APRS_OUTGOING_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/address.h"
#include "base/error.h"

namespace brm::aprs {

inline constexpr std::string_view kDestCall = "APZBRM";
inline constexpr size_t kMaxMessageText = 67;
inline constexpr size_t kMaxAddressee = 9;
inline constexpr size_t kMaxPositionComment = 43;

// The KISS frame of one UI frame from sender (the own, validated callsign and
// SSID) over the given path entries (text form, no "*" mark) carrying info.
Result<std::string> BuildFrame(const Address& sender,
                               const std::vector<std::string>& path,
                               std::string_view info);

// The addressee trimmed and in upper case, or an InputError.
Result<std::string> CheckAddressee(std::string_view addressee);
// Success when text may be sent as a message body, else an InputError.
Result<void> CheckText(std::string_view text);

// ":ADDRESSEE:text", the addressee padded to 9, then "{" and msg_id unless it
// is empty.
std::string MessageInfo(std::string_view addressee, std::string_view text,
                        std::string_view msg_id);

// "!" latitude, table, longitude, code, comment: a position without timestamp
// and without messaging. symbol is table then code ("/-" unless it has
// exactly 2 bytes); the comment is cut at 43 bytes, even inside a character.
std::string PositionInfo(std::string_view symbol, std::string_view comment,
                         double lat, double lon);

std::string LatText(double lat);  // "4903.50N"
std::string LonText(double lon);  // "07201.75W"

struct DegMinutes {
  int degrees = 0;
  double minutes = 0;  // 0 to 59.99 in steps of 0.01
};
// REQUIRES: x >= 0. Minutes are rounded to hundredths; 60 carries over.
DegMinutes DegMin(double x);

}  // namespace brm::aprs

#endif  // BRM_APRS_OUTGOING_H_
