/*
 * Runs the HTTP server: binds listeners, accepts connections on a few network threads and brings
 * everything down in order. Listen() comes first and fills the listener list; Serve() posts an
 * accept loop for each listener, runs the io context and blocks until a stop is asked for and no
 * connection is left. Shutdown() asks for that stop, closes the listeners and waits for the
 * connections, closing them by force once the deadline has passed. The two share their state under
 * the mutex in Core and signal changes through its condition variable.
 */
#include "httpserver/server.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/task_group.h"
#include "base/url.h"
#include "httpserver/core.h"

namespace brm::httpserver {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string ErrorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) {
    return ErrnoText(ec.value());
  }
  return ec.message();
}

std::string EndpointText(const tcp::endpoint& ep) {
  return JoinHostPort(ep.address().to_string(), std::to_string(ep.port()));
}

// With a ready ssl_ctx, the minimum version and the ALPN setting below change the caller's own
// object, since a reference is taken and not a copy.
Result<std::shared_ptr<asio::ssl::context>> MakeTlsContext(
    const TlsConfig& config) {
  std::shared_ptr<asio::ssl::context> ctx;
  if (config.ssl_ctx != nullptr) {
    // The asio context takes over one reference.
    SSL_CTX_up_ref(config.ssl_ctx);
    ctx = std::make_shared<asio::ssl::context>(config.ssl_ctx);
  } else {
    ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    error_code ec;
    ctx->use_certificate_chain(
        asio::buffer(config.cert_pem.data(), config.cert_pem.size()), ec);
    if (ec) return Error("tls: loading the certificate: " + ec.message());
    ctx->use_private_key(
        asio::buffer(config.key_pem.data(), config.key_pem.size()),
        asio::ssl::context::pem, ec);
    if (ec) return Error("tls: loading the private key: " + ec.message());
    if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
      return Error("tls: the private key does not match the certificate");
    }
  }
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1) {
    return Error("tls: TLS 1.3 is not available");
  }
  // No protocol is negotiated, so every client speaks HTTP/1.1.
  SSL_CTX_set_alpn_select_cb(native, nullptr, nullptr);
  return ctx;
}

// The endpoint to bind for a listen address: an IP literal, a host name
// (its first IPv4 address, else its first address), or nothing before the
// port for every interface of both families.
Result<tcp::endpoint> ResolveListen(asio::io_context& io,
                                    std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp.ok()) {
    return Errorf("listen tcp %s: %v", address, hp.error());
  }
  const auto& [host, port_text] = *hp;
  std::optional<uint64_t> port = ParseUint(port_text);
  // Checked before the cast, which would turn 65536 into port 0.
  if (!port || *port > 65535) {
    return Errorf("listen tcp %s: invalid port %q", address, port_text);
  }
  auto p = static_cast<uint16_t>(*port);
  if (host.empty()) return tcp::endpoint(tcp::v6(), p);
  error_code ec;
  asio::ip::address ip = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(ip, p);
  tcp::resolver resolver(io);
  auto results = resolver.resolve(host, port_text, ec);
  if (ec || results.empty()) {
    return Errorf("listen tcp %s: lookup %s: %s", address, host,
                  ec ? ErrorText(ec) : std::string("no such host"));
  }
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) return r.endpoint();
  }
  return results.begin()->endpoint();
}

}  // namespace

// The initialisers read options, as opts has been moved from by then. server_ctx holds
// Background() until WithCancel() yields the context and its cancel function together.
Core::Core(ServerOptions opts)
    : options(std::move(opts)),
      server_ctx(Context::Background()),
      io(std::max(1, options.io_threads)),
      pool(options.general_workers, options.quick_workers) {
  auto [ctx, cancel] = WithCancel(options.base);
  server_ctx = std::move(ctx);
  cancel_server = std::move(cancel);
}

// conns holds plain pointers, so each is turned into an owning one under the lock. The caller can
// then use the connections without holding mu, and none of them is destroyed meanwhile.
std::vector<std::shared_ptr<ConnBase>> Core::Snapshot() {
  std::vector<std::shared_ptr<ConnBase>> out;
  MutexLock lock(&mu);
  out.reserve(conns.size());
  for (ConnBase* c : conns) {
    // A connection whose last owner just let go is leaving on its own.
    if (auto alive = c->weak_from_this().lock()) out.push_back(alive);
  }
  return out;
}

// One listening socket with its retry timer. Both run on the same strand, so the accept handler,
// the timer handler and a posted close never overlap.
struct Listener {
  explicit Listener(asio::io_context& io)
      : acceptor(asio::make_strand(io)), retry(acceptor.get_executor()) {}

  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::chrono::milliseconds backoff{0};
  std::shared_ptr<asio::ssl::context> tls;
  std::string address;
};

struct Server::Impl {
  explicit Impl(ServerOptions options) : core(std::move(options)) {}

  void Accept(Listener* l);
  // Closes every listener of the server whose core is core (passed in, so
  // the lock the caller holds is the one the analysis checks).
  void CloseListeners(Core& core) REQUIRES(core.mu);

  // Declared before the listeners, so it is destroyed after them: their acceptors and timers need
  // its io context.
  Core core;
  // Filled by Listen() before Serve(); not changed while serving.
  std::vector<std::unique_ptr<Listener>> listeners;
};

// Keeps one accept pending per listener: the handler calls Accept() again after taking a
// connection or waiting out an error, and returning without that ends the loop. Each new socket
// gets a strand of its own.
void Server::Impl::Accept(Listener* l) {
  l->acceptor.async_accept(asio::make_strand(core.io), [this, l](
                                                           const error_code& ec,
                                                           tcp::socket socket) {
    if (!l->acceptor.is_open() || ec == asio::error::operation_aborted) {
      return;
    }
    if (ec) {
      // Out of descriptors or memory, usually: wait, then go on.
      l->backoff = std::min<std::chrono::milliseconds>(
          std::max<std::chrono::milliseconds>(l->backoff * 2,
                                              std::chrono::milliseconds(5)),
          std::chrono::seconds(1));
      Logf("http: accept error: %s; retrying in %v", ErrorText(ec), l->backoff);
      l->retry.expires_after(l->backoff);
      l->retry.async_wait([this, l](const error_code& wait_ec) {
        // The timer may have expired just before the close cancelled it, so wait_ec alone does not
        // tell.
        if (!wait_ec && l->acceptor.is_open()) Accept(l);
      });
      return;
    }
    l->backoff = std::chrono::milliseconds(0);
    if (core.closing.load()) return;  // the socket closes as it goes
    StartConnection(&core, std::move(socket), l->tls);
    Accept(l);
  });
}

void Server::Impl::CloseListeners(Core& core) {
  for (auto& l : listeners) {
    // The pointer outlives a posted close that runs: ~Server() waits until Serve() has joined the
    // network threads.
    Listener* raw = l.get();
    auto close = [raw] {
      error_code ec;
      raw->acceptor.close(ec);
      raw->retry.cancel();
    };
    // Once serving, the acceptor belongs to its strand.
    if (core.serving) {
      asio::post(raw->acceptor.get_executor(), close);
    } else {
      close();
    }
  }
}

Server::Server(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  if (!impl_->core.options.handler) {
    throw std::invalid_argument("httpserver: ServerOptions.handler is empty");
  }
}

// Serve() on another thread still uses impl_ until it clears serving, so the members must not go
// before that.
Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
  MutexLock lock(&impl_->core.mu);
  while (impl_->core.serving) impl_->core.changed.Wait(&impl_->core.mu);
}

Result<void> Server::Listen(std::string_view address, const TlsConfig* tls) {
  Core& core = impl_->core;
  BRM_ASSIGN_OR_RETURN(tcp::endpoint ep, ResolveListen(core.io, address));
  auto l = std::make_unique<Listener>(core.io);
  l->address = std::string(address);
  if (tls != nullptr) {
    auto ctx = MakeTlsContext(*tls);
    if (!ctx.ok()) return ctx.error();
    l->tls = *ctx;
  }
  error_code ec;
  // Reads ec as it stands at the call. An errno is passed on only for system errors; the numbers
  // of other categories mean something else, so they give 0.
  auto fail = [&](std::string_view op) {
    return Error::FromErrno(
        Sprintf("listen tcp %s: %s: %s", address, op, ErrorText(ec)),
        ec.category() == boost::system::system_category() ? ec.value() : 0);
  };
  l->acceptor.open(ep.protocol(), ec);
  if (ec) return fail("socket");
  l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ep.address().is_v6() && ep.address().is_unspecified()) {
    // Every interface means IPv4 as well.
    l->acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  l->acceptor.bind(ep, ec);
  if (ec && ep.address().is_v6() && ep.address().is_unspecified()) {
    // A machine without IPv6: every IPv4 interface then.
    error_code ignored;
    // open() fails on an acceptor that is already open.
    l->acceptor.close(ignored);
    ep = tcp::endpoint(tcp::v4(), ep.port());
    l->acceptor.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    l->acceptor.bind(ep, ec);
  }
  if (ec) return fail("bind");
  l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  MutexLock lock(&core.mu);
  // Checked under the lock Serve() takes, since a listener added after it has started would get no
  // accept loop.
  if (core.stopping || core.served) {
    return Errorf("listen tcp %s: the server has been started or stopped",
                  address);
  }
  impl_->listeners.push_back(std::move(l));
  return Ok();
}

std::string Server::Address() const {
  if (impl_->listeners.empty()) return "";
  error_code ec;
  // Asks the socket rather than the given address, so a listen on port 0 reports the port the
  // system chose. Once the acceptor is closed, ec is set and the answer is empty.
  tcp::endpoint ep = impl_->listeners.front()->acceptor.local_endpoint(ec);
  return ec ? "" : EndpointText(ep);
}

int Server::Port() const {
  if (impl_->listeners.empty()) return 0;
  error_code ec;
  tcp::endpoint ep = impl_->listeners.front()->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

Result<void> Server::Serve() {
  Core& core = impl_->core;
  {
    MutexLock lock(&core.mu);
    if (core.served) return Error("http: Serve called twice");
    if (impl_->listeners.empty()) return Error("http: Serve without Listen");
    core.served = true;
    if (core.stopping) return Ok();
    // Set in the same locked step that posts the accepts, so a Shutdown() that follows posts its
    // close to the strand behind them.
    core.serving = true;
    for (auto& l : impl_->listeners) {
      Listener* raw = l.get();
      asio::post(raw->acceptor.get_executor(),
                 [this, raw] { impl_->Accept(raw); });
    }
  }
  auto work = asio::make_work_guard(core.io);
  TaskGroup io_threads;
  for (int i = 0; i < std::max(1, core.options.io_threads); ++i) {
    auto started = io_threads.Go([&core] { core.io.run(); });
    if (!started.ok()) {
      Logf("http: %v", started.error());
      if (i == 0) {
        // Nothing can serve; stop as an orderly shutdown would.
        work.reset();
        // No network thread has run, so no accept has either, and the wait for connections ends at
        // once.
        Shutdown(std::chrono::milliseconds(0));
        MutexLock lock(&core.mu);
        core.serving = false;
        core.changed.SignalAll();
        return started.error();
      }
      break;
    }
  }
  {
    MutexLock lock(&core.mu);
    while (!core.stopping || !core.conns.empty()) core.changed.Wait(&core.mu);
  }
  // Every connection is gone and the listeners are closing: the network
  // threads run out of work and return.
  work.reset();
  // Joined before serving is cleared, as that lets ~Server() destroy what these threads use.
  io_threads.Wait();
  MutexLock lock(&core.mu);
  core.serving = false;
  core.changed.SignalAll();
  return Ok();
}

// Serve() blocks this thread, so a second one waits for ctx. watch ends with ctx or through
// stop(), and ctx.Done() tells the two apart: when Serve() returns while ctx is still live, the
// waiter leaves without a Shutdown().
Result<void> Server::ServeUntil(const Context& ctx,
                                std::chrono::milliseconds grace) {
  auto [watch, stop] = WithCancel(ctx);
  TaskGroup waiter;
  Result<void> started = waiter.Go([this, &ctx, w = watch, grace] {
    w.Wait();
    if (ctx.Done()) Shutdown(grace);
  });
  if (!started.ok()) return started;
  Result<void> served = Serve();
  stop();
  waiter.Wait();
  return served;
}

// May be called again or from several threads; each call waits until no connection is left. A
// later call can only bring the deadline forward: after a grace of 10 s, a call 2 s later with 1 s
// moves it to 3 s, while one with 30 s changes nothing.
void Server::Shutdown(std::chrono::milliseconds grace) {
  Core& core = impl_->core;
  auto now = std::chrono::steady_clock::now();
  bool first = false;
  {
    MutexLock lock(&core.mu);
    if (!core.stopping) {
      first = true;
      core.stopping = true;
      core.closing.store(true);
      core.deadline = now + grace;
      impl_->CloseListeners(core);
    } else if (now + grace < core.deadline) {
      core.deadline = now + grace;
    }
    // Wakes Serve() to see stopping, and other Shutdown() calls to take up an earlier deadline.
    core.changed.SignalAll();
  }
  if (first) {
    for (const auto& c : core.Snapshot()) c->CloseIfIdle();
  }
  bool expired = false;
  {
    MutexLock lock(&core.mu);
    while (!core.conns.empty()) {
      // With a grace of 0 the deadline has already passed, so connections still open are closed
      // without a wait.
      if (std::chrono::steady_clock::now() >= core.deadline) {
        expired = true;
        break;
      }
      core.changed.WaitUntil(&core.mu, core.deadline);
    }
  }
  if (expired) {
    // Every connection closes, then every request's context ends: the
    // closes are queued on the connections' strands first, so a handler
    // that stops when its context ends can no longer finish its answer.
    for (const auto& c : core.Snapshot()) c->CloseNow();
    core.cancel_server();
    MutexLock lock(&core.mu);
    while (!core.conns.empty()) core.changed.Wait(&core.mu);
  }
}

}  // namespace brm::httpserver
