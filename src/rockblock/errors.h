// The errors that the whole rockblock module shares.
//
// InputError is the refusal of something the user typed: its text is a
// sentence meant for the user ("Message is empty", "Too long", "A RockBLOCK
// serial has 7 digits"), and the web layer answers it with status 400. It
// travels as the payload of a brm::Error, so callers find it with
// err.As<InputError>() anywhere in a wrapped chain. The Err* values are
// sentinels recognised by identity with Is(). All values are immutable and
// thread-safe.
#ifndef BRM_ROCKBLOCK_ERRORS_H_
#define BRM_ROCKBLOCK_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::rockblock {

struct InputError {
  std::string msg;
};

// An error whose text is msg unchanged and whose payload is InputError{msg}.
Error NewInputError(std::string msg);

// True iff err (or a cause it wraps) is an InputError.
inline bool IsInputError(const Error& err) {
  return err.As<InputError>() != nullptr;
}

// "rockblock: not a Brindlemarsh frame": an SBD message that is not one of
// this system's frames (DecodeFrame).
extern const Error ErrNotFrame;
// "RockBLOCK serial ports are not supported here": Ports and OpenSerial of a
// build without a serial layer.
extern const Error ErrUnsupported;

// The modem driver's failures.
extern const Error ErrUnplugged;    // "RockBLOCK unplugged"
extern const Error ErrNoAnswer;     // "RockBLOCK did not answer"
extern const Error ErrNoModem;      // "No RockBLOCK found"
extern const Error ErrModemError;   // "RockBLOCK answered ERROR"
extern const Error ErrNotTaken;     // "RockBLOCK did not take the message"
extern const Error ErrNoSatellite;  // "No satellite in view. Move to open sky."

// "No RockBLOCK connected.": the hub has no open modem (web status 409).
extern const Error ErrNotConnected;

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_ERRORS_H_
