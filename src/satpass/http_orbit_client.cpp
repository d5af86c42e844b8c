/*
 * Gathers the status and a capped body from one streamed GET. The data handler ends the transfer
 * by returning a private sentinel, which Get then takes as success.
 */
#include "satpass/http_orbit_client.h"

namespace brm::satpass {

namespace {

// Ends the transfer once the cap is reached; never seen by callers.
const Error ErrCapReached = Error::Sentinel("satpass: body cap reached");

}  // namespace

HttpOrbitClient::HttpOrbitClient(
    std::shared_ptr<const httpclient::Client> client)
    : stream_([client = std::move(client)](
                  const Context& ctx, const httpclient::Request& request,
                  const httpclient::StreamHandler& handler) {
        return client->Stream(ctx, request, handler);
      }) {}

Result<OrbitReply> HttpOrbitClient::Get(const Context& ctx,
                                        const std::string& url,
                                        size_t max_body) const {
  httpclient::Request request;
  request.url = url;
  OrbitReply reply;
  bool answered = false;
  httpclient::StreamHandler handler;
  handler.on_head = [&](const httpclient::Response& head) -> Result<void> {
    answered = true;
    reply.status = head.status;
    return Ok();
  };
  handler.on_data = [&](std::string_view chunk) -> Result<void> {
    // The body never outgrows max_body, so this cannot wrap. With a cap of 10 and 8 bytes held, a
    // 5-byte chunk adds 2 and stops the transfer; a body of exactly 10 ends normally.
    const size_t room = max_body - reply.body.size();
    if (chunk.size() > room) {
      reply.body.append(chunk.substr(0, room));
      return ErrCapReached;
    }
    reply.body.append(chunk);
    return Ok();
  };
  auto done = stream_(ctx, request, handler);
  if (done.ok() || done.error().Is(ErrCapReached)) return reply;
  // Without a head there is no status to report, so the error itself is the result.
  if (!answered) return done.error();
  reply.body_error = done.error();
  return reply;
}

}  // namespace brm::satpass
