// The OrbitClient over the program's HTTP client.
//
// HttpOrbitClient sends each GET through an httpclient::Client (which keeps TLS
// 1.2+, certificate checks, no proxies and no redirects), or through any
// other streamed transfer with the same contract (such as a client bound to
// the orbit-data host), and reads at most the asked-for number of body
// bytes, stopping the transfer there. A failure before the status line is
// "no answer"; a failure while reading the body is the reply's body_error.
// Thread-safe as the transfer it uses is.
#ifndef BRM_SATPASS_HTTP_ORBIT_CLIENT_H_
#define BRM_SATPASS_HTTP_ORBIT_CLIENT_H_

#include <functional>
#include <memory>
#include <string>

#include "httpclient/client.h"
#include "satpass/orbit_client.h"

namespace brm::satpass {

class HttpOrbitClient : public OrbitClient {
 public:
  // One streamed GET, as httpclient::Client::Stream runs it.
  using StreamFn = std::function<Result<httpclient::Response>(
      const Context& ctx, const httpclient::Request& request,
      const httpclient::StreamHandler& handler)>;

  explicit HttpOrbitClient(std::shared_ptr<const httpclient::Client> client);
  // REQUIRES: stream is not empty.
  explicit HttpOrbitClient(StreamFn stream) : stream_(std::move(stream)) {}

  Result<OrbitReply> Get(const Context& ctx, const std::string& url,
                         size_t max_body) const override;

 private:
  StreamFn stream_;
};

}  // namespace brm::satpass

#endif  // BRM_SATPASS_HTTP_ORBIT_CLIENT_H_
