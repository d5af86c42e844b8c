#include "aprs/errors.h"

#include <utility>

namespace brm::aprs {

Error NewInputError(std::string msg) {
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)});
}

const Error ErrNoCallsign = Error::Sentinel("Enter your callsign to send.");

}  // namespace brm::aprs
