// The phase time-outs of one transfer: connect, TLS handshake, response
// headers and idle body, each counted from the end of the phase before.
// curl has one connect time-out for the TCP connection and the TLS
// handshake together and none for the response headers, so the phases are
// told apart and timed here.
#include <sys/socket.h>

#include "base/strings.h"
#include "httpclient/transfer_state.h"

namespace brm::httpclient::internal {

namespace {

// Whether any socket curl has open is connected to its peer.
bool AnyConnected(const Transfer& t) {
  for (curl_socket_t fd : t.sockets) {
    sockaddr_storage peer;
    socklen_t len = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      return true;
    }
  }
  return false;
}

// "<sentinel's text> after <d>", wrapping the sentinel.
Error Timeout(const Error& sentinel, Duration d) {
  return Error(sentinel.text() + " after " + FormatDuration(d), sentinel);
}

}  // namespace

std::optional<Error> CheckPhases(Transfer& t, CURL* easy, Clock::time_point now,
                                 Clock::time_point& next) {
  auto due = [&](Clock::time_point at) {
    if (at < next) next = at;
    return now >= at;
  };
  const Timeouts& to = t.timeouts;
  if (t.head_done) {
    if (to.idle.count() > 0 && t.last_data_at &&
        due(*t.last_data_at + to.idle)) {
      return Timeout(ErrIdleTimeout, to.idle);
    }
    return std::nullopt;
  }
  if (t.sent_at) {
    if (to.response_header.count() > 0 &&
        due(*t.sent_at + to.response_header)) {
      return Timeout(ErrResponseHeaderTimeout, to.response_header);
    }
    return std::nullopt;
  }
  if (!t.connected_at && AnyConnected(t)) t.connected_at = now;
  if (!t.connected_at) {
    if (to.connect.count() > 0 && due(t.start + to.connect)) {
      return Timeout(ErrConnectTimeout, to.connect);
    }
    return std::nullopt;
  }
  curl_off_t app_us = 0;
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &app_us);
  if (t.https && app_us == 0 && to.tls_handshake.count() > 0) {
    if (due(*t.connected_at + to.tls_handshake)) {
      return Timeout(ErrTLSHandshakeTimeout, to.tls_handshake);
    }
  }
  return std::nullopt;
}

Error CurlTimeout(const Transfer& t) {
  if (t.head_done) return Timeout(ErrIdleTimeout, t.timeouts.idle);
  if (t.sent_at) {
    return Timeout(ErrResponseHeaderTimeout, t.timeouts.response_header);
  }
  if ((t.connected_at || AnyConnected(t)) && t.https) {
    return Timeout(ErrTLSHandshakeTimeout, t.timeouts.tls_handshake);
  }
  return Timeout(ErrConnectTimeout, t.timeouts.connect);
}

}  // namespace brm::httpclient::internal
