// The failures that the online AI clients and the key store share with
// their callers.
//
// Error is an online failure as the user sees it: msg is the whole message
// (it names the provider and ends with the advice to pick an offline
// model), and reason is a short phrase that tells the web chat whether to
// answer with an offline model instead; it is empty when the model itself
// declined the question, which no offline model should answer in its
// place. It travels as the payload of a brm::Error whose text is msg, so a
// caller finds it with AsError() anywhere in a wrapped chain.
//
// ErrNoKey is the key store's "no key anywhere", recognised by identity.
// All values are immutable and thread-safe.
#ifndef BRM_ONLINE_ERRORS_H_
#define BRM_ONLINE_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::online {

struct Error {
  std::string msg;
  std::string reason;  // empty for a refusal by the model
};

// A brm::Error whose text is msg and whose payload is Error{msg, reason}.
brm::Error NewError(std::string msg, std::string reason);

// The online failure in err's chain, or nullptr.
inline const Error* AsError(const brm::Error& err) { return err.As<Error>(); }

// "no API key is stored".
extern const brm::Error ErrNoKey;

}  // namespace brm::online

#endif  // BRM_ONLINE_ERRORS_H_
