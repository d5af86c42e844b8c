/*
 * Sends HTTP requests and follows their redirects one hop at a time, testing each target before it
 * is contacted. Do() and Stream() differ only in the hop function they hand to Follow(), which
 * owns the loop, the redirect limit and the changes made to the request between hops. Get() is a
 * thin wrapper over Do(). The clients hold no changing state; each call works on its own copy of
 * the request.
 */
#include "fetch/client.h"

#include <chrono>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::fetch {
namespace {

using namespace std::chrono_literals;

// Stops a streamed transfer at a redirect's headers; never leaves this file.
const Error ErrRedirect = Error::Sentinel("fetch: redirect");

// A redirect is followed only when it says where to: an empty Location
// would resolve to the URL that answered and loop until the limit.
bool IsRedirect(const httpclient::Response& r) {
  // Other 3xx answers, such as 304, are final and go back to the caller.
  switch (r.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return !r.headers.Value("Location").empty();
    default:
      return false;
  }
}

// "Get", "Post": the operation word of a failed request's error.
std::string Op(const std::string& method) {
  // An empty method counts as GET; "POST" becomes "Post".
  std::string m = method.empty() ? "GET" : method;
  return m.substr(0, 1) + AsciiLower(m.substr(1));
}

// Credentials go no further than the host they were given for and its
// subdomains.
bool SameDomain(const std::string& dst, const std::string& src) {
  if (dst == src) return true;
  // The dot check keeps "xxcdn.example" from passing as a subdomain of "cdn.example". For
  // "files.cdn.example" the lengths are 17 and 11, so index 5 must hold the dot. The + 1 asks for
  // at least one character before that dot.
  return dst.size() > src.size() + 1 && dst.ends_with(src) &&
         dst[dst.size() - src.size() - 1] == '.';
}

}  // namespace

httpclient::ClientOptions TransportOptions() {
  httpclient::ClientOptions o;
  o.timeouts.connect = 30s;
  o.timeouts.tls_handshake = 30s;
  o.timeouts.response_header = 60s;
  o.https_only = true;
  return o;
}

std::shared_ptr<const httpclient::Client> Transport() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const std::shared_ptr<const httpclient::Client> transport =
      std::make_shared<const httpclient::Client>(TransportOptions());
  return transport;
}

Client::Client(Allowlist allowlist)
    : Client(std::move(allowlist), Transport()) {}

Client::Client(Allowlist allowlist,
               std::shared_ptr<const httpclient::Client> transport)
    : allowlist_(std::move(allowlist)), transport_(std::move(transport)) {}

Result<httpclient::Response> Client::Follow(const httpclient::Request& request,
                                            const Hop& hop) const {
  BRM_ASSIGN_OR_RETURN(URL current, ParseURL(request.url));
  BRM_RETURN_IF_ERROR(allowlist_.check(current, false));
  // A copy, because hops rewrite its URL, method, body and headers while the caller's request
  // stays as it was.
  httpclient::Request req = request;
  // Taken from the original method, so errors still say "Post" after a 303 has turned the request
  // into a GET.
  const std::string op = Op(request.method);
  for (int made = 1;; ++made) {
    BRM_ASSIGN_OR_RETURN(httpclient::Response resp, hop(req));
    if (!IsRedirect(resp)) return resp;

    std::string loc = resp.headers.Value("Location");
    // Resolved against the URL that just answered, not the first one, so a relative Location stays
    // on the current host.
    Result<URL> next = current.Parse(loc);
    if (!next.ok()) {
      return Errorf("%s %q: failed to parse Location header %q: %w", op,
                    current.String(), loc, next.error());
    }
    if (auto refused = allowlist_.check(*next, true); !refused.ok()) {
      return Errorf("%s %q: %w", op, loc, refused.error());
    }
    // made counts requests already sent. With a limit of 9, the answer to the tenth request may no
    // longer redirect. The allowlist is asked first, so a forbidden target is reported as such
    // even here.
    if (made >= kMaxRedirects + 1) {
      return Errorf("%s %q: %s", op, loc, "fetch: too many redirects");
    }

    // 307 and 308 skip this block and repeat the same method and body.
    if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
      // As browsers do: the next request is a GET without the body.
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.body.clear();
      req.body_file.clear();
      req.headers.Del("Content-Type");
      req.headers.Del("Content-Length");
    }
    // The headers are removed from the working copy for good: a later hop back to the first host
    // does not restore them.
    if (!SameDomain(next->Hostname(), current.Hostname())) {
      for (const char* name :
           {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
        req.headers.Del(name);
      }
    }
    // Both must move together: current resolves and names the next hop, req.url is what gets sent.
    current = *std::move(next);
    req.url = current.String();
  }
}

Result<httpclient::Response> Client::Do(const Context& ctx,
                                        const httpclient::Request& request,
                                        int64_t max_body) const {
  // Capturing by reference is fine because Follow() calls the function only before it returns.
  // max_body applies to each hop, redirect answers included.
  return Follow(request, [&](const httpclient::Request& req) {
    return transport_->Do(ctx, req, max_body);
  });
}

Result<httpclient::Response> Client::Stream(
    const Context& ctx, const httpclient::Request& request,
    const httpclient::StreamHandler& handler) const {
  return Follow(
      request,
      [&](const httpclient::Request& req) -> Result<httpclient::Response> {
        // Keeps the redirect's head, since the aborted transfer itself yields only an error.
        std::optional<httpclient::Response> redirect;
        httpclient::StreamHandler hop_handler;
        hop_handler.on_head =
            [&](const httpclient::Response& head) -> Result<void> {
          if (IsRedirect(head)) {
            // Its body is of no use; the connection is not reused anyway.
            redirect = head;
            return ErrRedirect;
          }
          if (handler.on_head) return handler.on_head(head);
          return Ok();
        };
        hop_handler.on_data = handler.on_data;
        // Calling an empty std::function throws, so a missing callback is replaced by one that
        // discards the data.
        if (!hop_handler.on_data) {
          hop_handler.on_data = [](std::string_view) { return Ok(); };
        }
        Result<httpclient::Response> r =
            transport_->Stream(ctx, req, hop_handler);
        // Only the deliberate stop becomes an answer for Follow(); any other failure, the
        // handler's own included, is returned unchanged.
        if (!r.ok() && redirect && r.error() == ErrRedirect) return *redirect;
        return r;
      });
}

Result<httpclient::Response> Client::Get(const Context& ctx,
                                         const std::string& url,
                                         int64_t max_body) const {
  httpclient::Request req;
  req.url = url;
  return Do(ctx, req, max_body);
}

}  // namespace brm::fetch
