/*
 * Builds online failures with a payload and defines the missing-key sentinel.
 */
#include "online/errors.h"

#include <utility>

namespace brm::online {

brm::Error NewError(std::string msg, std::string reason) {
  // Copied because msg also moves into the payload.
  std::string text = msg;
  return brm::Error::WithPayload(std::move(text),
                                 Error{std::move(msg), std::move(reason)});
}

const brm::Error ErrNoKey = brm::Error::Sentinel("no API key is stored");

}  // namespace brm::online
