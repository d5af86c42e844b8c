// One AX.25 address: a call sign of 1 to 6 upper-case letters and digits, an
// SSID from 0 to 15 and, for a digipeater path entry, the has-been-repeated
// mark. The text form is the one the monitor format, the station table and
// the settings use: "WIDE2-1", "N0CALL", "WIDE1-1*".
//
// Address is a plain value; ParseAddress and String are pure and safe on any
// thread.
#ifndef BRM_APRS_ADDRESS_H_
#define BRM_APRS_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>

namespace brm::aprs {

struct Address {
  std::string call;  // 1 to 6 of A-Z and 0-9
  int ssid = 0;      // 0 to 15
  // Has been repeated: a digipeater already used this path entry. Always
  // false for a decoded destination or source.
  bool h = false;

  // call, then "-" and the SSID unless it is 0, then "*" when h is set.
  std::string String() const;

  bool operator==(const Address&) const = default;
};

// Reads an address in text form: an optional trailing "*" sets h, an optional
// "-" is followed by one or two decimal digits from 0 to 15, and the call is 1
// to 6 of A-Z and 0-9 (no lower case, no conversion). nullopt when invalid.
std::optional<Address> ParseAddress(std::string_view text);

// True iff call is 1 to 6 characters, each A-Z or 0-9.
bool ValidCall(std::string_view call);

}  // namespace brm::aprs

#endif  // BRM_APRS_ADDRESS_H_
