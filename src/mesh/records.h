// The records of the mesh radio: what the MeshCore client reads from the
// radio (contacts, channels, its own identity), what the hub stores and
// shows (messages, found radios, the connection state, the conversation
// list), and their JSON forms.
//
// Times in the JSON forms are RFC 3339 text with the local offset ("Z" when
// the local zone is UTC), with the fraction of a second where the time has
// one; the zero time is always "0001-01-01T00:00:00Z". The web pages read
// the answer forms; messages.json holds the stored form of Message, which
// adds the acknowledgement code so that confirmations of texts sent before
// a restart still match.
//
// Plain values; the functions are pure and safe from any thread.
#ifndef BRM_MESH_RECORDS_H_
#define BRM_MESH_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace brm::mesh {

// One entry of the radio's contact table.
struct Contact {
  std::string key;  // the 32-byte public key as 64 lower-case hex digits
  std::string name;
  int type = 0;      // the radio's contact type byte (1: a person's radio)
  int path_len = 0;  // hops to the contact; -1 when the radio gives 0xFF
  Time last_seen;    // the zero time when the radio gives 0
};

// One named channel of the radio.
struct Channel {
  int index = 0;  // the number the radio reported for it
  std::string name;
};

// The radio's own identity.
struct SelfInfo {
  std::string name;
  std::string key;  // 64 lower-case hex digits
};

// One stored message, received or sent.
struct Message {
  std::string id;    // 16 lower-case hex digits, given by the hub
  std::string conv;  // "ch:<n>" or "c:<12 hex digits of the key>"
  bool out = false;  // sent from this radio
  std::string from;  // received: the sender when known; sent: own name
  std::string text;
  Time time;           // received: the sender's stamp; sent: when asked
  std::string status;  // sent: "sent", "delivered" or "failed"
  double snr = 0;      // received with signal quality: dB
  uint32_t ack = 0;    // sent direct texts: the radio's acknowledgement code
};

// One radio offered by a scan.
struct Device {
  std::string id;  // the link's id for the radio
  std::string name;
  int64_t rssi = 0;  // dBm, as the link reports it
  Time seen;
};

// The connection state that the pages show.
struct State {
  bool connected = false;   // the start-up on this connection succeeded
  bool connecting = false;  // a connection is being made
  bool scanning = false;
  std::string error;  // the last start-up failure or disconnection reason
  std::optional<SelfInfo> self;
  std::string device;         // the name of the radio last chosen
  std::vector<Device> found;  // strongest signal first
};

// One row of the conversation list.
struct Conversation {
  std::string id;
  std::string name;
  bool channel = false;
  std::string last;  // the last stored message's text
  Time time;         // of the last message, else the contact's last-heard
  int64_t unread = 0;
  int hops = 0;  // the contact's path length; 0 for the others
};

// Time as the mesh records write it (see the top of this file).
std::string TimeText(const Time& t);

// {"name", "key"}.
json::Value SelfInfoJson(const SelfInfo& s);
// {"id", "name", "rssi", "seen"}.
json::Value DeviceJson(const Device& d);
// {"connected", "connecting", "scanning", "error" (left out when empty),
// "self" (left out when none), "device" (left out when empty), "found"
// (always a list)}.
json::Value StateJson(const State& s);
// {"id", "name", "channel", "last" (left out when empty), "time", "unread",
// "hops"}.
json::Value ConversationJson(const Conversation& c);
// The answer form: {"id", "conv", "out", "from", "text", "time", "status",
// "snr"}, "from" and "status" left out when empty and "snr" when 0. The
// acknowledgement code is never shown.
json::Value MessageJson(const Message& m);
// The form in messages.json: MessageJson with "ack" after it (left out when
// 0).
json::Value StoredMessageJson(const Message& m);
// Reads a stored message back. Members are matched without regard to case;
// a missing or mistyped member keeps its empty value, so one damaged field
// does not cost the rest of the history.
Message StoredMessageFromJson(const json::Value& v);

}  // namespace brm::mesh

#endif  // BRM_MESH_RECORDS_H_
