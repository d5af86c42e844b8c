// The HTTP client of downloads and of the model hub's API: the program's one
// HTTP client (httpclient::Client) with redirects followed here, hop by hop,
// under an Allowlist.
//
// The underlying client never follows a redirect itself, so every Location
// is resolved against the URL that answered, tested with the allowlist's
// check() (https, port 443, an allowed host) before it is dialled, and a
// chain is cut after nine followed redirects ("fetch: too many
// redirects"). A refused hop fails the request the way the transfer's own
// errors read: `Get "<Location>": fetch: refusing redirect to ...`. The
// first URL passes the same test without the redirect wording.
//
// All clients made from Transport() share one httpclient::Client: no proxy, no
// compressed answers asked for, 30 s for the TLS handshake and 60 s from the
// end of a request to its answer's headers, no overall time-out and no user
// agent of the program's own. Tests and benchmarks hand in a transport of
// their own (host mappings to a local server, a test CA); the host that the
// allowlist passes is still the host that TLS checks.
//
// A Client is immutable and safe to use from any number of threads; it
// keeps the transport alive as long as it lives.
#ifndef BRM_FETCH_CLIENT_H_
#define BRM_FETCH_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "fetch/allowlist.h"
#include "httpclient/client.h"

namespace brm::fetch {

// Redirects followed at most; the next one is refused.
inline constexpr int kMaxRedirects = 9;

// The options of the module's transport, for building a replacement that
// differs only where a test needs it.
httpclient::ClientOptions TransportOptions();

// The module's one transport, made on first use.
std::shared_ptr<const httpclient::Client> Transport();

class Client {
 public:
  // A client over the module's transport.
  explicit Client(Allowlist allowlist);
  // A client over another transport (tests, benchmarks).
  Client(Allowlist allowlist,
         std::shared_ptr<const httpclient::Client> transport);

  const Allowlist& allowlist() const { return allowlist_; }

  // Sends request, following allowed redirects, and collects the final
  // answer's body (see httpclient::Client::Do).
  Result<httpclient::Response> Do(const Context& ctx,
                                  const httpclient::Request& request,
                                  int64_t max_body = 64 << 20) const;

  // Sends request, following allowed redirects, and streams the final
  // answer to handler; handler never sees a redirect that was followed.
  Result<httpclient::Response> Stream(
      const Context& ctx, const httpclient::Request& request,
      const httpclient::StreamHandler& handler) const;

  // A GET of url with Do().
  Result<httpclient::Response> Get(const Context& ctx, const std::string& url,
                                   int64_t max_body = 64 << 20) const;

 private:
  // One hop: sends request and returns its answer (a redirect that is to
  // be followed comes back as an answer, its body unread or discarded).
  using Hop =
      std::function<Result<httpclient::Response>(const httpclient::Request&)>;
  Result<httpclient::Response> Follow(const httpclient::Request& request,
                                      const Hop& hop) const;

  Allowlist allowlist_;
  std::shared_ptr<const httpclient::Client> transport_;
};

}  // namespace brm::fetch

#endif  // BRM_FETCH_CLIENT_H_
