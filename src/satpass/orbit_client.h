// The HTTPS GET that an orbit-data update needs, and nothing more.
//
// Store::Update fetches element sets through an OrbitClient that its caller
// hands in: in the program a client bound to the orbit-data host, in tests
// one pointed at a local fake. HttpOrbitClient (http_orbit_client.h) is the
// implementation over the program's httpclient::Client. Implementations must be
// safe to call from the update's own thread.
#ifndef BRM_SATPASS_ORBIT_CLIENT_H_
#define BRM_SATPASS_ORBIT_CLIENT_H_

#include <cstddef>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace brm::satpass {

// An answer that arrived, whatever its status.
struct OrbitReply {
  int status = 0;
  // At most the max_body bytes asked for; the rest is never read.
  std::string body;
  // Set when the body could not be read up to its end or the cap.
  std::optional<Error> body_error;
};

class OrbitClient {
 public:
  virtual ~OrbitClient() = default;
  // GETs url (https) under ctx, with no headers of the caller's. An error
  // means no answer came: the request could not be sent, the connection
  // failed or ctx ended before the status arrived.
  virtual Result<OrbitReply> Get(const Context& ctx, const std::string& url,
                                 size_t max_body) const = 0;
};

}  // namespace brm::satpass

#endif  // BRM_SATPASS_ORBIT_CLIENT_H_
