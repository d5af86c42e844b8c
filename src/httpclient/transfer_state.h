// The state of one transfer and the pieces of Perform that share it.
//
// Perform (transfer.cpp) checks the request and sets up the curl handle
// (transfer_setup.cpp), installs the callbacks that curl calls while it
// moves bytes (transfer_callbacks.cpp) and, between rounds of curl's work,
// checks the phase time-outs (transfer_phases.cpp). Internal to
// brm_httpclient.
//
// Thread safety: a Transfer belongs to the thread running Perform; curl
// calls every callback on that thread, from inside curl_multi_perform.
#ifndef BRM_HTTPCLIENT_TRANSFER_STATE_H_
#define BRM_HTTPCLIENT_TRANSFER_STATE_H_

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/ip.h"
#include "base/url.h"
#include "httpclient/client.h"
#include "httpclient/transfer.h"

namespace brm::httpclient::internal {

using Clock = std::chrono::steady_clock;

struct Transfer {
  const ClientOptions& options;
  const Request& request;
  const StreamHandler& handler;
  Timeouts timeouts;
  URL url;
  bool https = false;

  // The request body.
  int body_fd = -1;
  int64_t body_size = -1;  // -1: no body
  int64_t body_offset = 0;

  // Progress, on the steady clock.
  Clock::time_point start;
  std::optional<Clock::time_point> sent_at;  // request fully written
  std::optional<Clock::time_point> last_data_at;

  // The answer.
  Response head;
  bool in_head = false;  // a status line has been seen
  bool head_done = false;
  size_t header_bytes = 0;

  // The resolver's answer, when the options replace name resolution.
  std::optional<std::vector<IPAddr>> resolved;

  // The connect step.
  int attempts = 0;
  int allowed = 0;
  std::vector<IPAddr> allowed_ips;
  std::optional<Error> refusal;
  // The sockets curl has open (it closes them through the close-socket
  // callback), and when the first of them was seen connected. curl's own
  // connect time only appears once TLS is done too, so the phases are told
  // apart here.
  std::vector<curl_socket_t> sockets;
  std::optional<Clock::time_point> connected_at;

  // The first failure raised inside a callback, and whether it is the
  // caller's (returned unchanged) rather than the client's own (wrapped).
  std::optional<Error> failure;
  bool failure_is_callers = false;

  Transfer(const ClientOptions& o, const Request& r, const StreamHandler& h)
      : options(o), request(r), handler(h) {}
  ~Transfer() {
    if (body_fd >= 0) close(body_fd);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void Fail(Error e, bool callers) {
    if (!failure) {
      failure = std::move(e);
      failure_is_callers = callers;
    }
  }
};

// A curl header list, freed with its owner.
struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  void Append(const std::string& s) {
    list = curl_slist_append(list, s.c_str());
  }
};

// cause as a failure of t's request (RequestError).
inline Error Wrapped(const Transfer& t, const Error& cause) {
  return RequestError(t.request, cause);
}

// Sets one option of easy; curl's refusal becomes an error.
template <typename T>
Result<void> SetOption(CURL* easy, CURLoption option, T value) {
  CURLcode c = curl_easy_setopt(easy, option, value);
  if (c != CURLE_OK) {
    return Errorf("http: setting up the request: %s", curl_easy_strerror(c));
  }
  return Ok();
}

// transfer_setup.cpp: validates the request before anything goes on the
// wire (method, URL, header fields, body) and opens a body file.
Result<void> Check(Transfer& t);
// transfer_setup.cpp: every option of easy for t, the callbacks included.
// headers, connect_to, resolve and errbuf must outlive the transfer.
Result<void> Setup(Transfer& t, CURL* easy, CurlSlist& headers,
                   CurlSlist& connect_to, CurlSlist& resolve, char* errbuf);

// transfer_callbacks.cpp: installs the socket, pre-request, header, body
// read and body write callbacks, each reaching t.
Result<void> SetCallbacks(Transfer& t, CURL* easy);

// transfer_phases.cpp: which phase time-out has passed at now, if any, and
// the earliest moment the next one falls due (lowers next).
std::optional<Error> CheckPhases(Transfer& t, CURL* easy, Clock::time_point now,
                                 Clock::time_point& next);
// transfer_phases.cpp: curl's own time-out, as the phase it happened in.
Error CurlTimeout(const Transfer& t);

}  // namespace brm::httpclient::internal

#endif  // BRM_HTTPCLIENT_TRANSFER_STATE_H_
