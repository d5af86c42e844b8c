/*
 * Runs each request through internal::Perform with the stored options and shapes the outcome.
 * Stream passes the caller's handler straight on. Get builds a request and goes through Do, which
 * supplies its own handler to gather the chunks in a local string and moves that string into the
 * response once the transfer has succeeded.
 */
#include "httpclient/client.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "httpclient/transfer.h"

namespace brm::httpclient {

// The phase errors below wrap this one, so it has to be defined before them: objects in one file
// are initialised in order of definition.
const Error ErrTimeout = Error::Sentinel("http: timeout");
const Error ErrConnectTimeout("http: connect timeout", ErrTimeout);
const Error ErrTLSHandshakeTimeout("http: TLS handshake timeout", ErrTimeout);
const Error ErrResponseHeaderTimeout("http: timeout awaiting response headers",
                                     ErrTimeout);
const Error ErrIdleTimeout("http: idle timeout: no data received", ErrTimeout);
const Error ErrBodyTooLarge = Error::Sentinel("http: response body too large");

int64_t Response::ContentLength() const {
  auto v = headers.Get("Content-Length");
  if (!v) return -1;
  auto n = ParseInt(*v);
  if (!n || *n < 0) return -1;
  return *n;
}

struct Client::Impl {
  ClientOptions options;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

Result<Response> Client::Stream(const Context& ctx, const Request& request,
                                const StreamHandler& handler) const {
  return internal::Perform(impl_->options, ctx, request, handler);
}

Result<Response> Client::Do(const Context& ctx, const Request& request,
                            int64_t max_body) const {
  std::string body;
  // Tells the cap's error from the transfer's own after Perform returns; only the former still
  // needs the request put in front.
  bool too_large = false;
  StreamHandler handler;
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    // Checked before appending, so body never outgrows the cap: with max_body 10 and 8 bytes held,
    // a chunk of 2 fits and one of 3 fails.
    if (static_cast<int64_t>(body.size() + chunk.size()) > max_body) {
      too_large = true;
      return Errorf("%w (more than %d bytes)", ErrBodyTooLarge, max_body);
    }
    body.append(chunk);
    return Ok();
  };
  auto r = internal::Perform(impl_->options, ctx, request, handler);
  if (!r.ok()) {
    // The cap is the client's own failure, not the caller's: it reads like
    // every other failed transfer.
    if (too_large) return internal::RequestError(request, r.error());
    return r.error();
  }
  r->body = std::move(body);
  return r;
}

Result<Response> Client::Get(const Context& ctx, const std::string& url,
                             int64_t max_body) const {
  Request request;
  request.url = url;
  return Do(ctx, request, max_body);
}

}  // namespace brm::httpclient
