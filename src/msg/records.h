// The message store's records and their JSON forms.
//
// Contact is one entry of the address book (stored in contacts.json);
// Message is one message in or out over some link; Thread is one contact's
// conversation; Event is what a link reports when it is polled. The JSON
// functions write the member names that contacts.json and the pages use
// ("name", "aprs", ...; addresses and "state" left out when empty, times as
// RFC 3339 text).
//
// Plain values; every function is pure and thread-safe.
#ifndef BRM_MSG_RECORDS_H_
#define BRM_MSG_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace brm::msg {

// The state of an outgoing message, in the words its link reports
// ("queued", "sent 2/5", "delivered", "failed: ...").
using State = std::string;

// The link names that a contact has an address for.
inline constexpr std::string_view kAPRS = "aprs";
inline constexpr std::string_view kRockBLOCK = "rockblock";
inline constexpr std::string_view kZOLEO = "zoleo";

struct Contact {
  std::string name;       // "name": 1 to 40 characters, unique by case
  std::string aprs;       // "aprs": callsign with optional SSID, upper case
  std::string rockblock;  // "rockblock": a 7-digit RockBLOCK serial
  std::string zoleo;      // "zoleo": at most 64 printable characters

  // The address for the link of that name: "aprs", "rockblock" and "zoleo"
  // give theirs, any other name gives empty.
  std::string Addr(std::string_view link) const;
  // Sets the address for link; a name without an address field is ignored.
  void SetAddr(std::string_view link, std::string addr);

  bool operator==(const Contact&) const = default;
};

struct Message {
  std::string id;    // "id": the link's id of the message
  std::string link;  // "link": the link's name
  std::string dir;   // "dir": "out" or "in"
  // "peer": the contact's address on the link (out), or the sender as the
  // link reports it (in).
  std::string peer;
  std::string text;  // "text"
  State state;       // "state": outgoing only; left out when empty
  Time time;         // "time": sent (wall clock at Send) or received

  bool operator==(const Message&) const = default;
};

struct Thread {
  Contact contact;                // "contact"
  std::vector<Message> messages;  // "messages", oldest first
};

// One report of a link. An empty from is a state change of the outgoing
// message id; a from marks a received message.
struct Event {
  std::string id;
  State state;
  std::string from;
  std::string text;
  Time time;

  bool operator==(const Event&) const = default;
};

json::Value ToJson(const Contact& c);
json::Value ToJson(const Message& m);
json::Value ToJson(const Thread& t);

// The text of contacts.json: the list indented by two spaces, no final
// newline.
std::string EncodeContacts(const std::vector<Contact>& contacts);
// Reads contacts.json: a JSON list of contact objects, member names matched
// without regard to case, unknown members ignored, null read as absent.
// Decoding stops at the first entry that does not decode; the contacts
// before it are kept, and error says what did not decode.
struct DecodedContacts {
  std::vector<Contact> contacts;
  std::optional<Error> error;
};
DecodedContacts DecodeContacts(std::string_view text);

}  // namespace brm::msg

#endif  // BRM_MSG_RECORDS_H_
