/*
 * Holds the errors that writing an answer can give, and small helpers that set fields, then the
 * status, then the body, since fields must be in place before the head goes out.
 */
#include "httpserver/response.h"

#include <string>

namespace brm::httpserver {

const Error ErrClientGone = Error::Sentinel("http: the client has gone");
const Error ErrContentLength =
    Error::Sentinel("http: wrote more than the declared Content-Length");
const Error ErrBodyNotAllowed = Error::Sentinel(
    "http: request method or response status code does not allow body");

void WriteError(ResponseWriter& w, int status, std::string_view message) {
  httpmsg::Headers& h = w.headers();
  // Both may have been set for another body; a declared length shorter than the message would make
  // the write below fail.
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string text(message);
  text += '\n';
  (void)w.Write(text);
}

void Redirect(ResponseWriter& w, std::string_view location, int status) {
  w.headers().Set("Location", location);
  w.WriteHeader(status);
}

Result<void> WriteJSON(ResponseWriter& w, std::string_view json) {
  w.headers().Set("Content-Type", "application/json");
  return w.Write(json);
}

}  // namespace brm::httpserver
