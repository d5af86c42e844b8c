// The error that the message store shares with its callers.
//
// InputError is the refusal of something the user typed or picked: its text
// is a sentence meant for the user ("Pick a link.", "Type a message."), and
// the web layer answers it with status 400. It travels as the payload of a
// brm::Error, so callers find it with err.As<InputError>() anywhere in a
// wrapped chain. Values are immutable and thread-safe.
#ifndef BRM_MSG_ERRORS_H_
#define BRM_MSG_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::msg {

struct InputError {
  std::string msg;
};

// An error whose text is msg unchanged and whose payload is InputError{msg}.
Error NewInputError(std::string msg);
// The same, wrapping cause (a link's own refusal with the same meaning), so
// that the cause also stays recognisable.
Error NewInputError(std::string msg, Error cause);

// True iff err (or a cause it wraps) is an InputError of the message store.
inline bool IsInputError(const Error& err) {
  return err.As<InputError>() != nullptr;
}

}  // namespace brm::msg

#endif  // BRM_MSG_ERRORS_H_
