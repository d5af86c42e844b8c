// The HTTP/1.1 server: listeners (plain TCP or TLS 1.3), connections and
// the worker threads that run handlers.
//
//   Server srv(options);                       // handler, limits, lanes
//   BRM_RETURN_IF_ERROR(srv.Listen("127.0.0.1:8740"));  // fails at once
//   return srv.ServeUntil(ctx, std::chrono::seconds(5));
//
// Threads. A few network threads (io_threads) accept connections, run TLS,
// read request heads and bodies and write answers, all asynchronously: a
// slow client costs memory, never a thread. Once a request is read whole,
// it goes to a worker lane and a worker thread calls the handler, which may
// block for as long as its work lasts. There are two lanes, each with its
// own workers, started on demand up to a cap and kept for reuse (no thread
// is made per request):
//   - kGeneral (general_workers, default 32): every handler not marked
//     quick: searches, model calls, streamed chat answers. When all are
//     busy, further requests of this lane wait in order, holding only their
//     connection;
//   - kQuick (quick_workers, default 8): handlers marked quick, which answer
//     at once (status polls, pages, static files), and the router's own
//     answers. Because long work never runs here, a poll finds a thread even
//     while every general worker streams a chat answer or a thousand
//     searches queue.
// The lane of a request comes from options.lane (Mux::LaneOf of the
// router); without it every request is general. A request whose client
// went away while it waited is dropped without running its handler. A
// worker whose answer waits on a client that does not read (a write not
// done within 50 ms) stops counting against its lane's cap until the write
// is done, so clients that stop reading cannot take a lane's threads.
//
// Limits and time-outs (every one set explicitly in ServerOptions):
//   - request head (request line and fields) at most max_header_bytes and
//     max_header_fields fields, else 431 and close;
//   - a body at most max_body_bytes (all of it is read before the handler
//     runs, asynchronously, so a body that never ends holds no worker); a
//     larger "Content-Length" is answered 413 before any of the body is
//     read, a longer chunked body 413 as soon as it passes the cap;
//   - the head of a request must arrive within header_timeout, counted from
//     its first byte (from the accept, or the end of the TLS handshake, for
//     the first request of a connection), so a client that sends one byte
//     a second is cut off; the TLS handshake has the same bound;
//   - a kept-alive connection waits idle_timeout for its next request;
//   - reading a body and writing an answer have no time-out (a chat answer
//     streams as long as it lasts).
// HTTP/1.1 with keep-alive, HTTP/1.0 with "Connection: keep-alive". A
// request that does not parse, names another HTTP version (505), lacks the
// "Host" field that HTTP/1.1 requires, has a malformed or unsupported
// target, or holds a NUL or bad percent-escape in its path is answered 400
// and the connection closed. "Expect: 100-continue" is answered "100
// Continue" before the body is read.
//
// Request contexts derive from one server-wide context (options.base, or
// the background) and end when the client goes away (the network thread
// notices the connection closing at once, also while the handler streams),
// when the handler returns, or when the shutdown grace ends.
//
// Shutdown(grace): listeners close at once and connections between
// requests close; requests in progress (reading a body, queued, or in a
// handler, a streamed answer included) may finish within the grace, and
// their connections then close. When the grace ends the server-wide
// context is cancelled and every remaining connection is closed, so each
// write fails and each handler should return; Serve() returns once all
// handlers have returned (a handler that ignores its context delays it).
//
// Errors of the server itself (accept failures, failed TLS handshakes, an
// exception out of a handler) are logged with brm::Logf, each line
// beginning "http: ".
//
// Thread safety: Listen() and Serve() are called by the owner, Listen()
// before Serve(); Shutdown() may be called from any thread, once or more.
// A Server serves once. Lock order: the server's locks (its state, each
// worker lane's, each write's wait) are never held two at a time, and none
// is held while a handler runs.
#ifndef BRM_HTTPSERVER_SERVER_H_
#define BRM_HTTPSERVER_SERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "httpserver/mux.h"
#include "httpserver/request.h"
#include "httpserver/response.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace brm::httpserver {

struct ServerOptions {
  // Called for every request that was read whole. Required.
  Handler handler;
  // Picks the worker lane of a request, on a network thread before the
  // handler runs: must be quick and must not block. Null: kGeneral.
  std::function<Lane(const Request&)> lane;
  // The parent of every request's context. Its end does not stop the
  // server (Shutdown does), but ends every request's context.
  Context base = Context::Background();

  size_t max_header_bytes = 64 * 1024;
  size_t max_header_fields = 100;
  size_t max_body_bytes = 1 << 20;
  std::chrono::milliseconds header_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(120);

  int io_threads = 2;
  int general_workers = 32;
  int quick_workers = 8;
};

// A TLS listener's certificate. Either PEM texts (the certificate chain,
// leaf first, and its private key), or an SSL_CTX the application built
// with its certificate and key loaded; the listener then holds a reference
// to it, raises its lowest protocol version to TLS 1.3 and leaves protocol
// negotiation (ALPN) off, as it does for its own context, so every client
// speaks HTTP/1.1 over TLS 1.3 or fails the handshake.
struct TlsConfig {
  std::string cert_pem;
  std::string key_pem;
  ssl_ctx_st* ssl_ctx = nullptr;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Shuts down at once (no grace) if still serving, and waits for it.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on address ("127.0.0.1:8740", "[::1]:0", ":8740" or
  // "0.0.0.0:8740" for every interface; port 0 picks a free one). With tls,
  // connections speak TLS 1.3. Errors come back at once ("listen tcp
  // 127.0.0.1:8740: bind: address already in use", a bad certificate or
  // key).
  // May be called more than once for several addresses.
  Result<void> Listen(std::string_view address, const TlsConfig* tls = nullptr);

  // The address the first listener is bound to ("127.0.0.1:54321"), and
  // its port; "" and 0 before Listen().
  std::string Address() const;
  int Port() const;

  // Serves on the listeners until Shutdown() has completed. Returns nothing
  // after an orderly shutdown; an error when there is no listener or serving
  // cannot go on.
  Result<void> Serve();

  // Serve() until ctx ends, then Shutdown(grace); returns when both are
  // done. The waiting task is owned and joined.
  Result<void> ServeUntil(const Context& ctx, std::chrono::milliseconds grace);

  // Starts the graceful shutdown described above and returns when it is
  // complete (also when Serve() was never called). A later call with a
  // shorter grace shortens the running one.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_SERVER_H_
