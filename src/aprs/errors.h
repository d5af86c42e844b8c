// The errors that the whole aprs module shares.
//
// InputError is the refusal of something the user typed: its text is a
// sentence meant for the user, and the web layer answers it with status 400.
// It travels as the payload of a brm::Error, so callers find it with
// err.As<InputError>() anywhere in a wrapped chain. The Err values are
// sentinels recognised by identity (err.Is(ErrNoTNC)); the web layer maps
// each to its own status, so each stays one distinct value. All values are
// immutable and thread-safe.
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

// "Enter your callsign to send.": sending is permitted but no valid,
// confirmed callsign with an SSID from 0 to 15 is set.
extern const Error ErrNoCallsign;
// "Sending is in the desktop app.": the hub was built without the sending
// permission.
extern const Error ErrTXPolicy;
// "No TNC connected.": a transmission was asked for while no TNC link is up.
extern const Error ErrNoTNC;
// "Set your position first.": a beacon was asked for without an own position.
extern const Error ErrNoPosition;

}  // namespace brm::aprs

#endif  // BRM_APRS_ERRORS_H_
