// An HTTPS client bound to one host: the road of every online AI request,
// and of any other download that must reach exactly one named service (the
// satellite orbit data).
//
// A HostClient lets a request through only when its URL is https to the
// bound host (compared without regard to case) on port 443 or no port
// ("online: host %q is not allowlisted" otherwise). Its connect step dials
// only that host on port 443 ("refusing to dial %s"), takes the first
// public address the name resolves to and tries no other ("refusing to dial
// %s: it resolves to no public address" when none is public): private,
// loopback, link-local, unique-local and multicast addresses are refused,
// an IPv4-mapped address judged as the IPv4 address it carries. TLS is 1.2
// or newer with the certificate and host name checked, no proxy is ever
// used, and the time limits are 4 s to look up and connect, 4 s for the TLS
// handshake and 30 s from the request to the answer's headers (no limit of
// its own after that: the caller's Context decides). A redirect is
// followed only to https on the same host, and at most twice ("refusing
// redirect to %s" otherwise); 301, 302 and 303 continue as a GET without
// body, 307 and 308 repeat the method and body.
//
// Errors of the transfer name the request: `Post "https://host/x": <why>`.
// A HostClient is a cheap handle that never changes after it is made;
// copies share one HTTP client, and any number of threads may send through
// it at once.
#ifndef BRM_ONLINE_HOST_CLIENT_H_
#define BRM_ONLINE_HOST_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "httpclient/client.h"

namespace brm::online {

// How a HostClient reaches the network. The empty value is the real one:
// the system's resolver and CA store and the time limits above. Tests
// replace the resolver and the connect step, so that the bound host
// resolves to a made-up public address which the same address checks judge
// and which then leads to a fake service on loopback that presents a
// certificate of a test CA.
struct Transport {
  httpclient::Resolver resolver;
  httpclient::ConnectStep connect_step;
  std::string ca_pem;  // trusted in place of the system's CAs when set
  std::optional<httpclient::Timeouts> timeouts;
};

// The time limits of the real road: 4 s to look up and connect, 4 s for
// the TLS handshake, 30 s from the request to the answer's headers.
httpclient::Timeouts HostTimeouts();

class HostClient {
 public:
  explicit HostClient(std::string_view host, Transport transport = {});

  // The bound host, in lower case.
  const std::string& host() const { return host_; }

  // As httpclient::Client::Do, Stream and Get, with the rules above. A
  // redirect that is followed is never seen by the handler; the answer that
  // ends the chain is.
  Result<httpclient::Response> Do(const Context& ctx,
                                  httpclient::Request request,
                                  int64_t max_body = 64 << 20) const;
  Result<httpclient::Response> Stream(
      const Context& ctx, httpclient::Request request,
      const httpclient::StreamHandler& handler) const;
  Result<httpclient::Response> Get(const Context& ctx, const std::string& url,
                                   int64_t max_body = 64 << 20) const;

 private:
  // One request of a redirect chain: its answer, or the Location of a
  // redirect to follow (with its status).
  struct Hop {
    Result<httpclient::Response> answer = brm::Error("online: not sent");
    std::optional<std::string> location;
    int status = 0;
  };
  using HopFn = std::function<Hop(const httpclient::Request& request)>;

  // "online: host %q is not allowlisted" unless url is https to host_ on
  // port 443 or none.
  Result<void> Allow(const httpclient::Request& request) const;
  // Sends request through send and follows the redirects it reports, each
  // checked by Allow and the redirect rule.
  Result<httpclient::Response> Follow(httpclient::Request request,
                                      const HopFn& send) const;

  std::string host_;
  std::shared_ptr<const httpclient::Client> http_;
};

}  // namespace brm::online

#endif  // BRM_ONLINE_HOST_CLIENT_H_
