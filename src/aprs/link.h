// The two sides of a TNC link: Link, which the hub drives, and LinkEvents,
// which the link reports to (the hub implements it).
//
// A Link carries bytes only: the KISS framing in both directions is the
// hub's. Connect only begins an attempt; the outcome arrives later through
// Connected or Disconnected. The link calls LinkEvents from its own tasks
// (and Scan may call Found on the caller's thread before it returns), never
// while holding a lock of its own that its other methods take; the hub in
// turn calls the Link only with its own lock released, so either side may
// call the other from inside a call.
//
// Thread safety: implementations are safe for concurrent use.
#ifndef BRM_APRS_LINK_H_
#define BRM_APRS_LINK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace brm::aprs {

// A TNC that the link offers to the user.
struct Device {
  std::string id;    // what Connect takes
  std::string name;  // for the user
  int64_t rssi = 0;  // signal strength; 0 when the link has none
  Time seen;         // when it was offered; zero until the hub stamps it
};

class Link {
 public:
  virtual ~Link() = default;
  // Begins connecting to the device; an error means the link refused it.
  virtual Result<void> Connect(std::string_view device_id) = 0;
  // Stops the link; it then reports Disconnected with an empty reason.
  virtual Result<void> Disconnect() = 0;
  // Starts or stops the device search; devices arrive through Found.
  virtual Result<void> Scan(bool on) = 0;
  // Writes one KISS-encoded frame. ErrNoTNC when no connection is up.
  virtual Result<void> Write(std::string_view frame) = 0;
};

class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  // Received bytes, in arrival order, in chunks of any size.
  virtual void Bytes(std::string_view data) = 0;
  virtual void Connected() = 0;
  // reason is empty after a requested disconnect, else a text for the user.
  virtual void Disconnected(std::string_view reason) = 0;
  virtual void Found(const Device& device) = 0;
};

}  // namespace brm::aprs

#endif  // BRM_APRS_LINK_H_
