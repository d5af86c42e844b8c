/*
 * Builds refusals of user input and defines the module's shared sentinel errors.
 */
#include "aprs/errors.h"

#include <utility>

namespace brm::aprs {

Error NewInputError(std::string msg) {
  // The message is needed twice, so it is copied before msg is moved.
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)});
}

const Error ErrNoCallsign = Error::Sentinel("Enter your callsign to send.");
const Error ErrTXPolicy = Error::Sentinel("Sending is in the desktop app.");
const Error ErrNoTNC = Error::Sentinel("No TNC connected.");
const Error ErrNoPosition = Error::Sentinel("Set your position first.");

}  // namespace brm::aprs
