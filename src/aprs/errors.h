// The errors that the whole aprs module shares.
//
// InputError is the refusal of something the user typed: its text is a
// sentence meant for the user, and the web layer answers it with status 400.
// It travels as the payload of a brm::Error, so callers find it with
// err.As<InputError>() anywhere in a wrapped chain. ErrNoCallsign is a
// sentinel recognised by identity. All values are immutable and thread-safe.
#ifndef BRM_APRS_ERRORS_H_
#define BRM_APRS_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::aprs {

struct InputError {
  std::string msg;
};

// An error whose text is msg unchanged and whose payload is InputError{msg}.
Error NewInputError(std::string msg);

// True iff err (or a cause it wraps) is an InputError.
inline bool IsInputError(const Error& err) {
  return err.As<InputError>() != nullptr;
}

// "Enter your callsign to send.": sending was asked for without a callsign.
extern const Error ErrNoCallsign;

}  // namespace brm::aprs

#endif  // BRM_APRS_ERRORS_H_
