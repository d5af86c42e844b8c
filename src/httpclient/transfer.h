// One request's transfer through libcurl: the engine behind Client.
//
// Perform runs the transfer on the calling thread with a multi handle of
// its own, waits in curl_multi_poll, and is woken by the context's OnDone
// callback, so a cancel is seen at once. It enforces the phase time-outs
// itself, because curl's single connect time-out spans the TCP connection
// and the TLS handshake together and it has none for the response headers.
// Nothing is shared between transfers. Internal to brm_httpclient.
#ifndef BRM_HTTPCLIENT_TRANSFER_H_
#define BRM_HTTPCLIENT_TRANSFER_H_

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"

namespace brm::httpclient::internal {

Result<Response> Perform(const ClientOptions& options, const Context& ctx,
                         const Request& request, const StreamHandler& handler);

// cause as a failure of request: the method in title case, the URL quoted
// and the cause's text, `Get "<url>": <cause>`, wrapping cause.
Error RequestError(const Request& request, const Error& cause);

}  // namespace brm::httpclient::internal

#endif  // BRM_HTTPCLIENT_TRANSFER_H_
