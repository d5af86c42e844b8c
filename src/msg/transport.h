// Transport: one message link of the store, whatever carries the messages.
//
// The store reaches a radio or modem only through this interface; it calls
// a link without holding its own lock, so a link may block (a send) and may
// take locks of its own. Each link keeps its own memory of what it has
// reported, so Poll gives each received message once and each state change
// of an outgoing message once.
//
// Thread safety: implementations are safe for concurrent use.
#ifndef BRM_MSG_TRANSPORT_H_
#define BRM_MSG_TRANSPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "msg/records.h"

namespace brm::msg {

class Transport {
 public:
  virtual ~Transport() = default;

  // The price of sending text, as a phrase for the user ("No charge",
  // "1 credit", "7 credits"), worked out from the text itself so that the
  // quote is what the link will spend; an InputError when the link cannot
  // carry the text although it is within MaxBytes() × MaxParts() bytes.
  virtual Result<std::string> Cost(std::string_view text) const = 0;
  // The bytes per part.
  virtual int MaxBytes() const = 0;
  // The most parts one message may take.
  virtual int MaxParts() const = 0;
  // The link's name, unique in the store ("aprs", "rockblock").
  virtual std::string Name() const = 0;
  // The events since the last poll, in the order they happened.
  virtual std::vector<Event> Poll() = 0;
  // Starts sending text to addr; the link's id of the message, or the
  // link's own error unchanged.
  virtual Result<std::string> Send(const std::string& addr,
                                   std::string_view text) = 0;
};

}  // namespace brm::msg

#endif  // BRM_MSG_TRANSPORT_H_
