#include "online/host_client.h"

#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::online {

namespace {

using httpclient::Request;
using httpclient::Response;
using httpclient::StreamHandler;

// Ends the transfer of a redirect answer whose Location is followed.
const brm::Error ErrRedirected = brm::Error::Sentinel("online: redirected");

constexpr int kMaxRequests = 3;  // the first request and two redirects

// How a failed request is named in its error: the method in title case and
// the URL quoted ("Post \"https://host/x\": ...").
brm::Error RequestError(std::string_view method, std::string_view url,
                        const brm::Error& cause) {
  std::string op = AsciiLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return brm::Error(op + " " + Quote(url) + ": " + cause.text(), cause);
}

// url with any password replaced by "xxxxx".
std::string Redacted(URL url) {
  if (url.user && url.user->has_password) url.user->password = "xxxxx";
  return url.String();
}

// The Location of a redirect answer that the client follows: 301, 302,
// 303, 307 or 308 with a Location; any other answer is the caller's.
std::optional<std::string> RedirectTarget(const Response& head) {
  int s = head.status;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) {
    return std::nullopt;
  }
  auto loc = head.headers.Get("Location");
  if (!loc) return std::nullopt;
  return std::string(*loc);
}

httpclient::ClientOptions Options(const std::string& host,
                                  Transport transport) {
  httpclient::ClientOptions o;
  o.https_only = true;
  o.timeouts = transport.timeouts.value_or(HostTimeouts());
  o.ca_pem = std::move(transport.ca_pem);
  o.resolver = std::move(transport.resolver);
  o.connect_step = std::move(transport.connect_step);
  // The connect step: only the bound host on port 443, at the first public
  // address its name resolves to.
  httpclient::AddressFilter first_public = httpclient::FirstPublicOnly();
  o.address_filter = [host, first_public](const httpclient::Dial& dial) {
    if (!EqualFoldAscii(dial.host, host) || dial.port != 443) {
      return Result<void>(
          Errorf("refusing to dial %s",
                 JoinHostPort(dial.host, std::to_string(dial.port))));
    }
    return first_public(dial);
  };
  return o;
}

}  // namespace

httpclient::Timeouts HostTimeouts() {
  httpclient::Timeouts t;
  t.connect = std::chrono::seconds(4);
  t.tls_handshake = std::chrono::seconds(4);
  t.response_header = std::chrono::seconds(30);
  return t;
}

HostClient::HostClient(std::string_view host, Transport transport)
    : host_(AsciiLower(host)),
      http_(std::make_shared<const httpclient::Client>(
          Options(host_, std::move(transport)))) {}

Result<void> HostClient::Allow(const Request& request) const {
  BRM_ASSIGN_OR_RETURN(URL url, ParseURL(request.url));
  std::string port = url.Port();
  if (url.scheme == "https" && EqualFoldAscii(url.Hostname(), host_) &&
      (port.empty() || port == "443")) {
    return Ok();
  }
  return RequestError(request.method, request.url,
                      Errorf("online: host %q is not allowlisted", url.host));
}

Result<Response> HostClient::Follow(Request request, const HopFn& send) const {
  for (int made = 1;; ++made) {
    BRM_RETURN_IF_ERROR(Allow(request));
    Hop hop = send(request);
    if (!hop.location) return std::move(hop.answer);

    BRM_ASSIGN_OR_RETURN(URL from, ParseURL(request.url));
    auto target = from.Parse(*hop.location);
    if (!target.ok()) {
      return RequestError(request.method, request.url,
                          Errorf("failed to parse Location header %q: %v",
                                 *hop.location, target.error()));
    }
    if (made >= kMaxRequests || target->scheme != "https" ||
        !EqualFoldAscii(target->Hostname(), host_)) {
      return RequestError(request.method, *hop.location,
                          Errorf("refusing redirect to %s", Redacted(*target)));
    }
    request.url = target->String();
    // A 301, 302 or 303 answer to anything but HEAD is followed by a GET
    // without body; 307 and 308 ask for the same request again.
    if (hop.status <= 303 && request.method != "HEAD") {
      request.method = "GET";
      request.body.clear();
      request.body_file.clear();
      request.headers.Del("Content-Type");
      request.headers.Del("Content-Length");
    }
  }
}

Result<Response> HostClient::Stream(const Context& ctx, Request request,
                                    const StreamHandler& handler) const {
  return Follow(std::move(request), [&](const Request& r) {
    Hop hop;
    StreamHandler one;
    // A redirect that is followed ends at its head, unseen by the caller.
    one.on_head = [&](const Response& head) -> Result<void> {
      if (auto loc = RedirectTarget(head)) {
        hop.location = std::move(loc);
        hop.status = head.status;
        return ErrRedirected;
      }
      return handler.on_head ? handler.on_head(head) : Ok();
    };
    one.on_data = handler.on_data;
    hop.answer = http_->Stream(ctx, r, one);
    if (hop.answer.ok() || !hop.answer.error().Is(ErrRedirected)) {
      hop.location.reset();
    }
    return hop;
  });
}

Result<Response> HostClient::Do(const Context& ctx, Request request,
                                int64_t max_body) const {
  return Follow(std::move(request), [&](const Request& r) {
    Hop hop;
    hop.answer = http_->Do(ctx, r, max_body);
    if (hop.answer.ok()) {
      hop.location = RedirectTarget(*hop.answer);
      hop.status = hop.answer->status;
    }
    return hop;
  });
}

Result<Response> HostClient::Get(const Context& ctx, const std::string& url,
                                 int64_t max_body) const {
  Request request;
  request.url = url;
  return Do(ctx, std::move(request), max_body);
}

}  // namespace brm::online
