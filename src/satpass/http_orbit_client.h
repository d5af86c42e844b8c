// The OrbitClient over the program's HTTP client.
//
// HttpOrbitClient sends each GET through an httpclient::Client (which keeps TLS
// 1.2+, certificate checks, no proxies and no redirects) and reads at most
// the asked-for number of body bytes, stopping the transfer there. A failure
// before the status line is "no answer"; a failure while reading the body
// is the reply's body_error. Thread-safe as the httpclient::Client is.
#ifndef BRM_SATPASS_HTTP_ORBIT_CLIENT_H_
#define BRM_SATPASS_HTTP_ORBIT_CLIENT_H_

#include <memory>
#include <string>

#include "httpclient/client.h"
#include "satpass/orbit_client.h"

namespace brm::satpass {

class HttpOrbitClient : public OrbitClient {
 public:
  explicit HttpOrbitClient(std::shared_ptr<const httpclient::Client> client)
      : client_(std::move(client)) {}

  Result<OrbitReply> Get(const Context& ctx, const std::string& url,
                         size_t max_body) const override;

 private:
  std::shared_ptr<const httpclient::Client> client_;
};

}  // namespace brm::satpass

#endif  // BRM_SATPASS_HTTP_ORBIT_CLIENT_H_
