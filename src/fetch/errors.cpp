/*
 * Gives the two sentinels their single definition and turns a StatusError into an Error.
 */
#include "fetch/errors.h"

namespace brm::fetch {

const Error ErrStopped = Error::Sentinel("the download stopped");
const Error ErrMismatch = Error::Sentinel("the file did not match");

Error StatusError::ToError() const { return Error::WithPayload(status, *this); }

}  // namespace brm::fetch
