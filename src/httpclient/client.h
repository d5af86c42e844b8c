// The one HTTP client of the program: every outgoing request goes through it.
//
// A Client holds fixed options (User-Agent, time-outs, the connect step's
// address filter, host mappings and trusted CAs) and sends each request on a
// connection of its own. The rules that keep the program's traffic where it
// is meant to go are not options:
//   - the environment's proxy settings (http_proxy, https_proxy, ALL_PROXY,
//     NO_PROXY) are never used; every request goes straight to its host;
//   - redirects are never followed: the caller sees each 3xx answer with its
//     Location and decides on every hop itself;
//   - no compressed answer is asked for; a caller that sets Accept-Encoding
//     itself gets the encoded bytes as they came;
//   - TLS is 1.2 or newer and the certificate chain and the host name are
//     always checked;
//   - only http and https URLs are taken (https only when https_only is set).
//
// Cancellation: a request ends promptly when its Context ends, and the
// error returned then wraps the context's Cause(), so a caller recognises
// its own reason with Is(). Time-outs fail with errors that Is(ErrTimeout)
// and, more precisely, Is() the sentinel of the phase that stalled.
//
// Bodies: Do() collects the whole answer up to a byte cap; Stream() hands
// the status and headers to a callback first (which may refuse the answer)
// and then every chunk of the body as it arrives, on the calling thread.
// Errors of the transfer name the method in title case and the quoted URL
// before the reason, `Get "https://host/x": <reason>`, and wrap the cause;
// errors returned by the caller's callbacks come back unchanged.
//
// Thread safety: a Client is immutable after construction and may be used
// from any number of threads at once; each request has its own transfer.
#ifndef BRM_HTTPCLIENT_CLIENT_H_
#define BRM_HTTPCLIENT_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip.h"
#include "httpmsg/headers.h"

namespace brm::httpclient {

// Every time-out, recognised by identity: Is(err, ErrTimeout).
extern const Error ErrTimeout;  // "http: timeout"
// The phase that stalled; each wraps ErrTimeout.
extern const Error ErrConnectTimeout;       // "http: connect timeout"
extern const Error ErrTLSHandshakeTimeout;  // "http: TLS handshake timeout"
extern const Error
    ErrResponseHeaderTimeout;       // "http: timeout awaiting response headers"
extern const Error ErrIdleTimeout;  // "http: idle timeout: no data received"
// Do()'s body cap was passed: "http: response body too large".
extern const Error ErrBodyTooLarge;

using Duration = std::chrono::milliseconds;

// Each time-out is off when zero (then only the Context ends the wait).
struct Timeouts {
  // Name resolution and the TCP connection.
  Duration connect{0};
  // The TLS handshake, counted from the moment the TCP connection stands.
  Duration tls_handshake{0};
  // From the end of sending the request (body included) to the end of the
  // answer's status line and headers.
  Duration response_header{0};
  // The longest pause between two pieces of the body.
  Duration idle{0};
};

// One address the connect step is about to dial.
struct Dial {
  std::string host;  // the URL's host name (as requested, before mapping)
  IPAddr ip;         // the address that would be connected
  int port = 0;
  int attempt = 0;  // 0 for the first address offered in this request
  int allowed = 0;  // how many addresses this request has already allowed
};

// Decides whether an address may be connected. An error refuses it: the
// socket is never opened, the next address (if any) is offered, and when
// none is left the request fails with an error that wraps the last
// refusal (`Get "http://x/": <the filter's error>`), so a filter that
// returns a sentinel is recognised by Is(). The filter runs on the thread
// of the request, and may run for several requests at once.
using AddressFilter = std::function<Result<void>(const Dial& dial)>;

// Filters for the common rules.
// Loopback addresses only (the local model server): others are refused with
// "http: refusing to dial <ip:port>: not a loopback address".
AddressFilter LoopbackOnly();
// Only the first address that is global unicast and outside the private
// ranges (10/8, 172.16/12, 192.168/16, fc00::/7); a non-public address is
// refused with "refusing to dial <host>: it resolves to no public address"
// (the error returned when no address is public), and every address after
// the first allowed one is refused as well.
AddressFilter FirstPublicOnly();

// Replaces the system's name resolution (tests: a made-up public address
// for a host name, without asking any name server). Returns the addresses
// of host in the order the connect step is offered them; an error fails
// the request (`Get "https://x/": <the error>`), and so does an empty list.
using Resolver =
    std::function<Result<std::vector<IPAddr>>(const std::string& host)>;

// Where an address that the address filter allowed is really connected.
struct Endpoint {
  IPAddr ip;
  int port = 0;
};
// Replaces the connect step's target (tests: a fake server on loopback
// stands in for the public address the filter judged). Runs after the
// filter; the peer check before the request is sent then expects the
// returned address. An IPv4 target for an IPv6 dial is connected as its
// IPv4-mapped form.
using ConnectStep = std::function<Endpoint(const Dial& dial)>;

// Sends requests for host:port to another address (tests; a fake server).
// The URL's host still names the server for TLS and the Host header.
struct HostMapping {
  std::string host;  // as in the URL; "" matches any host
  int port = 0;      // as in the URL (443 for https without port); 0: any
  std::string target_host;  // e.g. "127.0.0.1"
  int target_port = 0;
};

struct ClientOptions {
  // Sent on every request that does not set its own; none when empty.
  std::string user_agent;
  Timeouts timeouts;
  // Null: every address may be dialled.
  AddressFilter address_filter;
  std::vector<HostMapping> host_mappings;
  // Null: the system resolver and the resolved address.
  Resolver resolver;
  ConnectStep connect_step;
  // Trusted CAs. When either is set it replaces the system's CA store: a
  // PEM file, or PEM text held in memory.
  std::string ca_file;
  std::string ca_pem;
  // Refuse plain http URLs.
  bool https_only = false;
  // The longest response header block accepted (status line and fields).
  size_t max_header_bytes = 1 << 20;
};

struct Request {
  std::string method = "GET";
  // Parsed with ParseURL (its error is returned unchanged). User
  // information in the URL is never sent; the fragment is dropped.
  std::string url;
  httpmsg::Headers headers;
  // An in-memory body (sent with Content-Length, also when empty for a
  // POST or PUT).
  std::string body;
  // A body streamed from this file instead of body, with Content-Length set
  // to the file's size (never chunked).
  std::string body_file;
  // Replaces the client's time-outs for this request.
  std::optional<Timeouts> timeouts;
};

// The status line and headers of an answer (and its body, from Do()).
struct Response {
  int status = 0;
  // The reason phrase from the status line; the standard text when the
  // answer carries none (HTTP/2).
  std::string reason;
  std::string proto;  // "HTTP/1.1", "HTTP/2"
  httpmsg::Headers headers;
  std::string body;
  std::string url;        // the URL that was requested
  std::string remote_ip;  // the address that answered

  // The status code and the reason: "200 OK".
  std::string Status() const { return std::to_string(status) + " " + reason; }
  // The Content-Length header as a number, or -1 when absent or malformed.
  int64_t ContentLength() const;
};

// Receives a streamed answer on the thread that called Stream().
struct StreamHandler {
  // Called once with the status and headers (body empty). An error stops
  // the transfer at once and is what Stream() returns. May be null.
  std::function<Result<void>(const Response& head)> on_head;
  // Called for every chunk of the body, in order. An error stops the
  // transfer and is what Stream() returns. May be null (body discarded).
  std::function<Result<void>(std::string_view chunk)> on_data;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // Sends request and collects the whole body into Response::body; more
  // than max_body bytes fail with ErrBodyTooLarge. Any status counts as an
  // answer: a 404 or a 302 is a Response, not an error.
  Result<Response> Do(const Context& ctx, const Request& request,
                      int64_t max_body = 64 << 20) const;

  // Sends request and streams the answer to handler. Returns the status
  // and headers (body empty) when the body has been read to its end.
  Result<Response> Stream(const Context& ctx, const Request& request,
                          const StreamHandler& handler) const;

  // A GET of url with Do().
  Result<Response> Get(const Context& ctx, const std::string& url,
                       int64_t max_body = 64 << 20) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brm::httpclient

#endif  // BRM_HTTPCLIENT_CLIENT_H_
