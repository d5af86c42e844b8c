// The answer side of a request: what a handler writes to, and the handler
// type itself.
//
// A handler sets header fields and the status first, then writes the body:
//
//   w.headers().Set("Content-Type", "application/x-ndjson");
//   for (each line) {
//     if (!w.Write(line).ok()) return;   // the client has gone
//     (void)w.Flush();                   // on the wire now, not later
//   }
//
// The head (status line and fields) goes out with the first Flush(), with
// the first Write() that does not fit the writer's small buffer, or when the
// handler returns; after that headers() and WriteHeader() have no effect.
// Framing follows from what the handler did:
//   - a "Content-Length" field set before the head goes out is the length;
//     writing past it fails with ErrContentLength, stopping short of it
//     closes the connection after the answer;
//   - otherwise a handler that returns before the buffer filled gets a
//     "Content-Length" of what it wrote;
//   - otherwise the answer is chunked (HTTP/1.1) or ends with the
//     connection (HTTP/1.0).
// A HEAD request gets exactly the head a GET would get and no body: the
// handler writes as for GET and the bytes are counted, not sent. Answers
// with status 1xx, 204 and 304 carry no body and writes fail with
// ErrBodyNotAllowed.
//
// Flush() pushes the buffered bytes to the socket at once (TCP_NODELAY is
// set, and TLS records are written as they are made), so each line of a
// streamed answer reaches the browser as it is made. Write() and Flush()
// block until the bytes are handed to the kernel; they fail once the
// client has gone (and from then on), so a streaming handler stops.
//
// Header values are sent as set, except that CR, LF and NUL bytes become
// spaces and fields whose names are not tokens are dropped, so no value can
// start a field or an answer of its own.
//
// Thread safety: a ResponseWriter belongs to one handler call and is used
// by one thread at a time; it is invalid once the handler returns.
#ifndef BRM_HTTPSERVER_RESPONSE_H_
#define BRM_HTTPSERVER_RESPONSE_H_

#include <functional>
#include <string_view>

#include "base/error.h"
#include "httpmsg/headers.h"
#include "httpserver/request.h"

namespace brm::httpserver {

// A write after the client went away or the connection was closed:
// "http: the client has gone".
extern const Error ErrClientGone;
// A write past the declared "Content-Length": "http: wrote more than the
// declared Content-Length".
extern const Error ErrContentLength;
// A write on an answer whose status allows no body: "http: request method
// or response status code does not allow body".
extern const Error ErrBodyNotAllowed;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The fields to send; change them before the head goes out.
  virtual httpmsg::Headers& headers() = 0;
  // Sets the status (200 when never called). Only the first call before
  // the head goes out counts.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes (see the framing rules above).
  virtual Result<void> Write(std::string_view data) = 0;
  // Sends the head (if not yet sent) and every buffered byte now.
  virtual Result<void> Flush() = 0;

  // The status set so far (200 by default).
  virtual int status() const = 0;
  // Whether the head has gone out (headers can no longer change).
  virtual bool head_sent() const = 0;
};

// A request handler. It may block (a search, a model call, a streamed chat
// answer of several minutes): handlers run on the server's worker threads,
// never on its network threads. It should watch r.context() in long work.
using Handler = std::function<void(ResponseWriter& w, Request& r)>;

// A plain-text failure: the status, "Content-Type" set to "text/plain;
// charset=utf-8", "X-Content-Type-Options" set to "nosniff", any
// "Content-Length" and "Content-Encoding" removed, and message followed by
// a newline as the body. Other fields already set stay. Does nothing useful
// once the head has gone out (the bytes are appended to the body then).
void WriteError(ResponseWriter& w, int status, std::string_view message);

// A redirect: "Location" set to location exactly as given (a path such as
// "/settings" or an absolute URL) and the status (301, 302, 303, 307 or
// 308), with an empty body.
void Redirect(ResponseWriter& w, std::string_view location, int status);

// A JSON answer from bytes already encoded: "Content-Type" set to
// "application/json", then the bytes as they are. The status is the one set
// before (200 by default); other fields (such as "Cache-Control") are the
// caller's.
Result<void> WriteJSON(ResponseWriter& w, std::string_view json);

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_RESPONSE_H_
