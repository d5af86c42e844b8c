// The errors by which callers of the download routines tell what happened.
//
// ErrStopped is wrapped around every failure of a transfer (connection,
// TLS, time-out, read or write, a refused redirect, cancellation): the
// partial file stays and a later call resumes it. ErrMismatch is wrapped
// into every size or SHA-256 mismatch: the data was thrown away. A
// StatusError carries an HTTP answer the download refused; find it with
// brm::As<StatusError>(err). All are recognised through any wrapping, never
// by text. Immutable; safe to share between threads.
#ifndef BRM_FETCH_ERRORS_H_
#define BRM_FETCH_ERRORS_H_

#include <string>

#include "base/error.h"

namespace brm::fetch {

// "the download stopped".
extern const Error ErrStopped;
// "the file did not match".
extern const Error ErrMismatch;

// An HTTP answer that the download refuses.
struct StatusError {
  int code = 0;        // the HTTP status code
  std::string status;  // the status line's text as received: "404 Not Found"

  // An error whose text is status alone, carrying this record.
  Error ToError() const;
};

}  // namespace brm::fetch

#endif  // BRM_FETCH_ERRORS_H_
