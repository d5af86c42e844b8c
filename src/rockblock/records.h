// The RockBLOCK hub's records and their JSON forms.
//
// Settings is the content of rockblock.json; Contact, Msg, Quote and HubStatus
// are what the hub hands to the pages and the message store. The *Json
// functions write each record with the members named here (texts marked
// "omitted when empty" are left out when empty; times are RFC 3339 text);
// ParseSettings reads rockblock.json with the system's conventions: members
// matched without regard to case, unknown members ignored, and a member of
// the wrong type fails the whole decode.
//
// Plain values; every function is thread-safe.
#ifndef BRM_ROCKBLOCK_RECORDS_H_
#define BRM_ROCKBLOCK_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace brm::rockblock {

// "name" (1 to 40 bytes after trimming), "serial" (7 digits).
struct Contact {
  std::string name;
  std::string serial;
  bool operator==(const Contact&) const = default;
};

// rockblock.json: "device" and "own_serial" (omitted when empty), "contacts"
// (always written, [] when there are none).
struct Settings {
  std::string device;      // the last connected serial device
  std::string own_serial;  // this device's own serial: empty or 7 digits
  std::vector<Contact> contacts;
  bool operator==(const Settings&) const = default;
};

// One message of the hub's list.
struct Msg {
  std::string id;    // "id": "m1", "m2", ...
  bool out = false;  // "out": sent from here
  std::string peer;  // "peer": the other side's serial (omitted when empty)
  std::string name;  // "name": its contact name (omitted when empty)
  std::string text;  // "text"
  // "state" (outgoing only): "queued", "sent %d/%d", "sent", "failed: ...".
  std::string state;
  int parts = 0;     // "parts"
  int credits = 0;   // "credits" (omitted when 0)
  std::string cost;  // "cost": "1 credit" or "N credits" (omitted when empty)
  bool incomplete = false;  // "incomplete" (omitted when false)
  Time time;                // "time": accepted (out), arrived or given up (in)
  bool operator==(const Msg&) const = default;
};

// The price of a message before it is sent.
struct Quote {
  std::string to;    // "to": the destination serial
  std::string name;  // "name": the contact name (omitted when empty)
  int bytes = 0;     // "bytes"
  int parts = 0;     // "parts"
  int credits = 0;   // "credits"
  std::string cost;  // "cost"
  bool operator==(const Quote&) const = default;
};

// The hub as the pages show it. "state" is "connected" or "disconnected";
// "device", "error", "busy" and "own_serial" are omitted when empty;
// "contacts" is always a list.
struct HubStatus {
  std::string state;
  std::string device;
  std::string error;
  std::string busy;  // "sending", "checking" or empty
  std::string own_serial;
  std::vector<Contact> contacts;
  int64_t sessions = 0;    // "sessions"
  int64_t bad_frames = 0;  // "bad_frames"
};

json::Value ContactJson(const Contact& c);
json::Value SettingsJson(const Settings& s);
json::Value MsgJson(const Msg& m);
json::Value QuoteJson(const Quote& q);
json::Value HubStatusJson(const HubStatus& s);

// Decodes the text of rockblock.json. Checks no values: the hub drops bad
// entries itself.
Result<Settings> ParseSettings(std::string_view text);

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_RECORDS_H_
