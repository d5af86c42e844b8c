// The state a server shares with its connections (inside the module).
//
// Core owns the network threads' io_context, the worker lanes, the
// server-wide context and the registry of open connections. A connection
// registers itself when it is made and leaves when it is destroyed, which
// happens only after its last asynchronous operation and its handler (if
// any) are done; so an empty registry means nothing of any connection runs
// any more, which is what shutdown waits for.
//
// Thread safety: the registry and the shutdown state are guarded by mu;
// the other members are set at construction or are thread-safe
// themselves. Lock order: mu is never held with another lock (a worker
// lane's, a write's wait), and not while a connection is told anything
// (that is posted to its strand).
#ifndef BRM_HTTPSERVER_CORE_H_
#define BRM_HTTPSERVER_CORE_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <set>

#include "base/context.h"
#include "base/mutex.h"
#include "httpserver/pool.h"
#include "httpserver/server.h"

namespace brm::httpserver {

struct Core;

// What shutdown needs of a connection; the connection itself is a template
// over its stream (connection.cpp).
class ConnBase : public std::enable_shared_from_this<ConnBase> {
 public:
  explicit ConnBase(Core* core);
  virtual ~ConnBase();
  ConnBase(const ConnBase&) = delete;
  ConnBase& operator=(const ConnBase&) = delete;

  // Closes the connection if it is between requests (TLS handshake, idle,
  // reading a head); a request in progress goes on. Posted to its strand.
  virtual void CloseIfIdle() = 0;
  // Closes it now. Posted to its strand.
  virtual void CloseNow() = 0;

 protected:
  Core* const core_;
};

struct Core {
  explicit Core(ServerOptions opts);

  // Every open connection that is still alive enough to be told something.
  std::vector<std::shared_ptr<ConnBase>> Snapshot() EXCLUDES(mu);

  const ServerOptions options;

  Mutex mu;
  CondVar changed;  // signalled when conns or the shutdown state change
  std::set<ConnBase*> conns GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::chrono::steady_clock::time_point deadline GUARDED_BY(mu);
  bool served GUARDED_BY(mu) = false;
  bool serving GUARDED_BY(mu) = false;

  // Set once shutdown begins: answers say "Connection: close" and no
  // connection waits for another request.
  std::atomic<bool> closing{false};

  // The parent of every request context; cancelled when the grace ends.
  Context server_ctx;
  Canceler cancel_server;

  boost::asio::io_context io;
  // Last: its threads run handlers that use everything above.
  WorkerPool pool;
};

// Makes a connection over an accepted socket and starts it on the socket's
// strand: TLS (when tls is set) and then its first request.
void StartConnection(Core* core, boost::asio::ip::tcp::socket socket,
                     std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_CORE_H_
