/*
 * Converts call signs between text and Address: ParseAddress strips the mark and then the SSID
 * from the end and leaves the rest to ValidCall, while String puts the same parts back together.
 */
#include "aprs/address.h"

namespace brm::aprs {

bool ValidCall(std::string_view call) {
  if (call.empty() || call.size() > 6) return false;
  for (char c : call) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string Address::String() const {
  std::string out = call;
  if (ssid != 0) {
    out += '-';
    out += std::to_string(ssid);
  }
  if (h) out += '*';
  return out;
}

std::optional<Address> ParseAddress(std::string_view text) {
  Address a;
  if (!text.empty() && text.back() == '*') {
    a.h = true;
    text.remove_suffix(1);
  }
  size_t dash = text.find('-');
  // Without a dash, find yields npos, and substr(0, npos) keeps the whole text as the call.
  std::string_view call = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view ssid = text.substr(dash + 1);
    if (ssid.empty() || ssid.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : ssid) {
      if (c < '0' || c > '9') return std::nullopt;
      // For "15", v goes from 0 to 1 to 15.
      v = v * 10 + (c - '0');
    }
    if (v > 15) return std::nullopt;
    a.ssid = v;
  }
  if (!ValidCall(call)) return std::nullopt;
  a.call = std::string(call);
  return a;
}

}  // namespace brm::aprs
