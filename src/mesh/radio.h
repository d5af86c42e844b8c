// The three sides of a mesh radio connection.
//
// Link is the host's radio link (in practice Bluetooth to a MeshCore
// radio, which an embedding phone host supplies): it scans for radios,
// connects to one and carries whole frames. Connect only begins an attempt;
// the outcome reaches the hub later through its Connected or Disconnected.
// What the hub relies on the link to do is told in hub.h.
//
// Radio is the client that speaks the MeshCore companion protocol over a
// connected link (MeshCore in meshcore.h is the one implementation), and
// Events is what that client reports to (the Hub implements it).
//
// Thread safety: implementations of all three are called from many tasks
// at once and must be safe for concurrent use. A Link must not call back
// into the hub from inside Write; an Events receiver must accept reports
// from any task.
#ifndef BRM_MESH_RADIO_H_
#define BRM_MESH_RADIO_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mesh/records.h"

namespace brm::mesh {

class Link {
 public:
  virtual ~Link() = default;
  // Begins connecting to the radio with that id.
  virtual Result<void> Connect(std::string_view device_id) = 0;
  // Ends the connection; the link then reports Disconnected.
  virtual Result<void> Disconnect() = 0;
  // Starts or stops the search; radios seen arrive through Found.
  virtual Result<void> Scan(bool on) = 0;
  // Sends one whole frame to the radio.
  virtual Result<void> Write(std::string_view frame) = 0;
};

class Events {
 public:
  virtual ~Events() = default;
  // The radio confirmed the direct text that carried this code.
  virtual void Confirmed(uint32_t ack) = 0;
  // The client's contact table changed.
  virtual void ContactsChanged() = 0;
  // A message was fetched from the radio (id, status and ack empty).
  virtual void Received(const Message& m) = 0;
};

class Radio {
 public:
  virtual ~Radio() = default;
  // Copies of the channel list, the contact table (in no fixed order) and
  // the identity read at start-up (none before).
  virtual std::vector<Channel> Channels() const = 0;
  virtual std::vector<Contact> Contacts() const = 0;
  virtual std::optional<SelfInfo> Self() const = 0;
  // One frame received from the link, in arrival order. Never waits for an
  // exchange.
  virtual void Frame(std::string_view frame) = 0;
  // Sends a text to a channel.
  virtual Result<void> SendChannel(int channel, std::string_view text) = 0;
  // Sends a direct text to the contact with that 64-digit key; gives the
  // acknowledgement code that a later Confirmed carries.
  virtual Result<uint32_t> SendDirect(std::string_view key,
                                      std::string_view text) = 0;
  // The start-up sequence; returns after the first message sync.
  virtual Result<void> Start() = 0;
};

}  // namespace brm::mesh

#endif  // BRM_MESH_RADIO_H_
