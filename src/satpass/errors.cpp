/*
 * Defines the module's shared sentinels and makes the errors that carry an InputError.
 */
#include "satpass/errors.h"

#include <utility>

namespace brm::satpass {

Error NewInputError(std::string msg) {
  // A copy, because msg itself moves into the payload.
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)});
}

const Error ErrNoPosition = Error::Sentinel("Set your position first.");
const Error ErrNoTLE =
    Error::Sentinel("Add the satellite's orbit (TLE) first.");

}  // namespace brm::satpass
