/*
 * Builds the store's refusals, each carrying its sentence twice: as the error's text and in the
 * InputError payload.
 */
#include "msg/errors.h"

#include <utility>

namespace brm::msg {

Error NewInputError(std::string msg) {
  // Copied first, since msg is moved into the payload within the same call.
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)});
}

Error NewInputError(std::string msg, Error cause) {
  std::string text = msg;
  return Error::WithPayload(std::move(text), InputError{std::move(msg)},
                            std::move(cause));
}

}  // namespace brm::msg
