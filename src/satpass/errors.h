// The errors that the satpass module shares with its callers.
//
// InputError is the refusal of something the user gave (pasted orbit data, a
// satellite query): its text is a sentence meant for the user, and the web
// layer answers it with status 400. It travels as the payload of a
// brm::Error, so callers find it with err.As<InputError>() anywhere in a
// wrapped chain. ErrNoPosition and ErrNoTLE are sentinels recognised by
// identity. All values are immutable and thread-safe.
#ifndef BRM_SATPASS_ERRORS_H_
#define BRM_SATPASS_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::satpass {

struct InputError {
  std::string msg;
};

// An error whose text is msg unchanged and whose payload is InputError{msg}.
Error NewInputError(std::string msg);

// True iff err (or a cause it wraps) is an InputError.
inline bool IsInputError(const Error& err) {
  return err.As<InputError>() != nullptr;
}

// "Set your position first.": a pass search without the user's position.
extern const Error ErrNoPosition;
// "Add the satellite's orbit (TLE) first.": a pass search with nothing stored.
extern const Error ErrNoTLE;

}  // namespace brm::satpass

#endif  // BRM_SATPASS_ERRORS_H_
