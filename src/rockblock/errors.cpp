/*
 * Defines the module's shared sentinel errors and the function that wraps a user-facing sentence
 * as an InputError payload.
 */
#include "rockblock/errors.h"

#include <utility>

namespace brm::rockblock {

Error NewInputError(std::string msg) {
  // The sentence is needed twice, as the error's text and in the payload, so it is copied before
  // msg is moved from.
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)});
}

const Error ErrNotFrame =
    Error::Sentinel("rockblock: not a Brindlemarsh frame");
const Error ErrUnsupported =
    Error::Sentinel("RockBLOCK serial ports are not supported here");

const Error ErrUnplugged = Error::Sentinel("RockBLOCK unplugged");
const Error ErrNoAnswer = Error::Sentinel("RockBLOCK did not answer");
const Error ErrNoModem = Error::Sentinel("No RockBLOCK found");
const Error ErrModemError = Error::Sentinel("RockBLOCK answered ERROR");
const Error ErrNotTaken = Error::Sentinel("RockBLOCK did not take the message");
const Error ErrNoSatellite =
    Error::Sentinel("No satellite in view. Move to open sky.");

const Error ErrNotConnected = Error::Sentinel("No RockBLOCK connected.");

}  // namespace brm::rockblock
