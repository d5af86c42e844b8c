#include "httpclient/transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace brm::httpclient::internal {

namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Go names the operation of a failed request by its method in title case.
std::string OpName(std::string_view method) {
  std::string op = AsciiLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void Append(const std::string& s) {
    list = curl_slist_append(list, s.c_str());
  }
};

// Lets the context's OnDone callback wake the poll without touching a
// multi handle that is already gone.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

// The state of one transfer, reached from curl's callbacks.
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
  // The sockets curl has open (it closes them through CloseSocket), and
  // when the first of them was seen connected. curl's own connect time
  // only appears once TLS is done too, so the phases are told apart here.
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

  void Fail(Error e, bool callers) {
    if (!failure) {
      failure = std::move(e);
      failure_is_callers = callers;
    }
  }
};

// Points address at target, in address's own family (an IPv4 target of an
// IPv6 address becomes its IPv4-mapped form). Returns the address now
// connected, or nullopt when target does not fit the family. curl's
// storage behind address holds any socket address of its family.
std::optional<IPAddr> Retarget(struct curl_sockaddr* address,
                               const Endpoint& target) {
  void* dst = &address->addr;
  if (address->family == AF_INET) {
    IPAddr ip = target.ip.Unmap();
    if (!ip.Is4()) return std::nullopt;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(target.port));
    std::memcpy(&sin.sin_addr, ip.bytes().data(), 4);
    std::memcpy(dst, &sin, sizeof sin);
    address->addrlen = sizeof sin;
    return ip;
  }
  if (address->family != AF_INET6) return std::nullopt;
  IPAddr ip = target.ip;
  if (ip.Is4()) {
    std::string mapped(10, '\0');
    mapped += "\xff\xff";
    mapped += ip.bytes();
    ip = *IPAddr::FromBytes(mapped);
  }
  if (!ip.Is6()) return std::nullopt;
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(static_cast<uint16_t>(target.port));
  std::memcpy(&sin6.sin6_addr, ip.bytes().data(), 16);
  std::memcpy(dst, &sin6, sizeof sin6);
  address->addrlen = sizeof sin6;
  return ip;
}

curl_socket_t OpenSocket(void* clientp, curlsocktype purpose,
                         struct curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(clientp);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto ip = IPAddr::FromSockaddr(&address->addr);
  if (!ip) {
    t->refusal = Error("http: refusing to dial a non-IP address");
    return CURL_SOCKET_BAD;
  }
  int port = 0;
  if (address->family == AF_INET) {
    port =
        ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port);
  } else {
    port =
        ntohs(reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_port);
  }
  Dial dial;
  dial.host = t->url.Hostname();
  dial.ip = *ip;
  dial.port = port;
  dial.attempt = t->attempts++;
  dial.allowed = t->allowed;
  if (t->options.address_filter) {
    auto ok = t->options.address_filter(dial);
    if (!ok.ok()) {
      t->refusal = ok.error();
      return CURL_SOCKET_BAD;
    }
  }
  if (t->options.connect_step) {
    Endpoint target = t->options.connect_step(dial);
    auto connected = Retarget(address, target);
    if (!connected) {
      t->refusal = Errorf("http: cannot connect %s to %s", ip->String(),
                          target.ip.String());
      return CURL_SOCKET_BAD;
    }
    ip = *connected;
  }
  ++t->allowed;
  t->allowed_ips.push_back(*ip);
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC,
                            address->protocol);
  if (fd != CURL_SOCKET_BAD) t->sockets.push_back(fd);
  return fd;
}

int CloseSocket(void* clientp, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(clientp);
  t->sockets.erase(std::remove(t->sockets.begin(), t->sockets.end(), fd),
                   t->sockets.end());
  return close(fd);
}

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

// Runs once the connection stands (after TLS), right before the request is
// sent: the last chance to make sure the peer is an address we allowed.
int PreRequest(void* clientp, char* primary_ip, char* /*local_ip*/,
               int /*primary_port*/, int /*local_port*/) {
  auto* t = static_cast<Transfer*>(clientp);
  auto ip = ParseIP(primary_ip == nullptr ? "" : primary_ip);
  bool known = false;
  if (ip) {
    for (const auto& a : t->allowed_ips)
      known = known || a.Unmap() == ip->Unmap();
  }
  if (!known) {
    t->Fail(Errorf("http: connected to an unexpected address %q",
                   primary_ip == nullptr ? "" : primary_ip),
            false);
    return CURL_PREREQFUNC_ABORT;
  }
  t->head.remote_ip = ip->String();
  // curl never asks for an empty body, so such a request is sent here.
  if (t->body_size <= 0) t->sent_at = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t want = size * nitems;
  int64_t left = t->body_size - t->body_offset;
  size_t n = static_cast<size_t>(std::min<int64_t>(left, want));
  if (n == 0) {
    if (!t->sent_at) t->sent_at = Clock::now();
    return 0;
  }
  if (t->body_fd >= 0) {
    ssize_t got;
    do {
      got = pread(t->body_fd, buffer, n, t->body_offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      t->Fail(Error::PathError("read", t->request.body_file, errno), false);
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      t->Fail(Errorf("http: %s is shorter than its %d bytes",
                     t->request.body_file, t->body_size),
              false);
      return CURL_READFUNC_ABORT;
    }
    n = static_cast<size_t>(got);
  } else {
    std::memcpy(buffer, t->request.body.data() + t->body_offset, n);
  }
  t->body_offset += static_cast<int64_t>(n);
  if (t->body_offset == t->body_size) t->sent_at = Clock::now();
  return n;
}

int SeekBody(void* userdata, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(userdata);
  if (origin != SEEK_SET || offset < 0 || offset > t->body_size) {
    return CURL_SEEKFUNC_FAIL;
  }
  t->body_offset = offset;
  t->sent_at.reset();
  return CURL_SEEKFUNC_OK;
}

// Parses "HTTP/1.1 206 Partial Content".
bool ParseStatusLine(std::string_view line, Response& r) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  r.proto = std::string(line.substr(0, sp));
  std::string_view rest = line.substr(sp + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string_view code = rest.substr(0, 3);
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  r.status = std::stoi(std::string(code));
  rest.remove_prefix(3);
  if (!rest.empty() && rest.front() != ' ') return false;
  r.reason = std::string(TrimSpace(rest));
  if (r.reason.empty()) r.reason = std::string(httpmsg::StatusText(r.status));
  return true;
}

size_t HeaderLine(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nitems;
  t->header_bytes += n;
  if (t->header_bytes > t->options.max_header_bytes) {
    t->Fail(Errorf("http: response headers exceed %d bytes",
                   t->options.max_header_bytes),
            false);
    return 0;
  }
  std::string_view line(buffer, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.rfind("HTTP/", 0) == 0 && !t->in_head) {
    Response fresh;
    fresh.url = t->head.url;
    fresh.remote_ip = t->head.remote_ip;
    if (!ParseStatusLine(line, fresh)) {
      t->Fail(Errorf("http: malformed status line %q", line), false);
      return 0;
    }
    t->head = std::move(fresh);
    t->in_head = true;
    return n;
  }
  if (!t->in_head) return n;
  if (line.empty()) {
    t->in_head = false;
    // Informational answers (100 Continue, 103 Early Hints) come before the
    // real one; only the final status counts.
    if (t->head.status < 200) return n;
    t->head_done = true;
    t->last_data_at = Clock::now();
    if (t->handler.on_head) {
      auto ok = t->handler.on_head(t->head);
      if (!ok.ok()) {
        t->Fail(ok.error(), true);
        return 0;
      }
      t->last_data_at = Clock::now();
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') &&
      !t->head.headers.empty()) {
    // An obsolete folded continuation of the previous field.
    t->head.headers.ExtendLast(TrimSpace(line));
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;  // ignored
  t->head.headers.Add(TrimSpace(line.substr(0, colon)),
                      TrimSpace(line.substr(colon + 1)));
  return n;
}

size_t WriteBody(char* buffer, size_t size, size_t nmemb, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nmemb;
  t->last_data_at = Clock::now();
  if (n == 0 || !t->handler.on_data) return n;
  auto ok = t->handler.on_data(std::string_view(buffer, n));
  if (!ok.ok()) {
    t->Fail(ok.error(), true);
    return CURL_WRITEFUNC_ERROR;
  }
  // Time the caller spends with a chunk is no pause of the server's.
  t->last_data_at = Clock::now();
  return n;
}

Error Wrapped(const Transfer& t, const Error& cause) {
  return RequestError(t.request, cause);
}

Error Timeout(const Error& sentinel, Duration d) {
  return Error(sentinel.text() + " after " + FormatDuration(d), sentinel);
}

// Which phase-time-out has passed at now, if any, and when the next one
// falls due.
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

// Maps curl's own time-out to the phase it happened in.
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

Result<void> Setup(Transfer& t, CURL* easy, CurlSlist& headers,
                   CurlSlist& connect_to, CurlSlist& resolve, char* errbuf) {
  const ClientOptions& o = t.options;
  const Request& r = t.request;
  auto set = [&](CURLoption opt, auto value) -> Result<void> {
    CURLcode c = curl_easy_setopt(easy, opt, value);
    if (c != CURLE_OK) {
      return Errorf("http: setting up the request: %s", curl_easy_strerror(c));
    }
    return Ok();
  };
  // The request line: the URL as Go would write it, without user
  // information (never sent) and without the fragment.
  std::string target = t.url.scheme + "://" + t.url.host + t.url.RequestURI();
  BRM_RETURN_IF_ERROR(set(CURLOPT_URL, target.c_str()));
  BRM_RETURN_IF_ERROR(set(CURLOPT_ERRORBUFFER, errbuf));
  BRM_RETURN_IF_ERROR(set(CURLOPT_PATH_AS_IS, 1L));
  BRM_RETURN_IF_ERROR(set(CURLOPT_NOSIGNAL, 1L));
  BRM_RETURN_IF_ERROR(
      set(CURLOPT_PROTOCOLS_STR, o.https_only ? "https" : "http,https"));
  // Never a proxy, whatever the environment says.
  BRM_RETURN_IF_ERROR(set(CURLOPT_PROXY, ""));
  BRM_RETURN_IF_ERROR(set(CURLOPT_NOPROXY, "*"));
  BRM_RETURN_IF_ERROR(set(CURLOPT_FOLLOWLOCATION, 0L));
  BRM_RETURN_IF_ERROR(set(CURLOPT_HTTP_CONTENT_DECODING, 0L));
  BRM_RETURN_IF_ERROR(set(CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}));
  BRM_RETURN_IF_ERROR(set(CURLOPT_SSL_VERIFYPEER, 1L));
  BRM_RETURN_IF_ERROR(set(CURLOPT_SSL_VERIFYHOST, 2L));
  BRM_RETURN_IF_ERROR(set(CURLOPT_FORBID_REUSE, 1L));
  if (!o.ca_pem.empty() || !o.ca_file.empty()) {
    BRM_RETURN_IF_ERROR(set(CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    if (!o.ca_file.empty()) {
      BRM_RETURN_IF_ERROR(set(CURLOPT_CAINFO, o.ca_file.c_str()));
    } else {
      BRM_RETURN_IF_ERROR(set(CURLOPT_CAINFO, static_cast<char*>(nullptr)));
    }
    if (!o.ca_pem.empty()) {
      curl_blob blob;
      blob.data = const_cast<char*>(o.ca_pem.data());
      blob.len = o.ca_pem.size();
      blob.flags = CURL_BLOB_COPY;
      BRM_RETURN_IF_ERROR(set(CURLOPT_CAINFO_BLOB, &blob));
    }
  }
  // curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": an empty host or
  // port matches any, an empty target part keeps the URL's.
  for (const auto& m : o.host_mappings) {
    connect_to.Append(
        m.host + ":" + (m.port ? std::to_string(m.port) : "") + ":" +
        JoinHostPort(m.target_host,
                     m.target_port ? std::to_string(m.target_port) : ""));
  }
  if (connect_to.list != nullptr) {
    BRM_RETURN_IF_ERROR(set(CURLOPT_CONNECT_TO, connect_to.list));
  }
  // curl's "HOST:PORT:ADDRESS[,ADDRESS]...": the resolver's answer stands
  // in curl's name cache of this transfer, so no name server is asked.
  if (t.resolved) {
    std::string port = t.url.Port();
    if (port.empty()) port = t.https ? "443" : "80";
    std::string entry = t.url.Hostname() + ":" + port + ":";
    for (size_t i = 0; i < t.resolved->size(); ++i) {
      const IPAddr& ip = (*t.resolved)[i];
      if (i > 0) entry += ",";
      entry += ip.Is6() ? "[" + ip.String() + "]" : ip.String();
    }
    resolve.Append(entry);
    BRM_RETURN_IF_ERROR(set(CURLOPT_RESOLVE, resolve.list));
  }

  BRM_RETURN_IF_ERROR(set(CURLOPT_OPENSOCKETFUNCTION, OpenSocket));
  BRM_RETURN_IF_ERROR(set(CURLOPT_OPENSOCKETDATA, &t));
  BRM_RETURN_IF_ERROR(set(CURLOPT_CLOSESOCKETFUNCTION, CloseSocket));
  BRM_RETURN_IF_ERROR(set(CURLOPT_CLOSESOCKETDATA, &t));
  BRM_RETURN_IF_ERROR(set(CURLOPT_PREREQFUNCTION, PreRequest));
  BRM_RETURN_IF_ERROR(set(CURLOPT_PREREQDATA, &t));
  BRM_RETURN_IF_ERROR(set(CURLOPT_HEADERFUNCTION, HeaderLine));
  BRM_RETURN_IF_ERROR(set(CURLOPT_HEADERDATA, &t));
  BRM_RETURN_IF_ERROR(set(CURLOPT_WRITEFUNCTION, WriteBody));
  BRM_RETURN_IF_ERROR(set(CURLOPT_WRITEDATA, &t));

  // The method and body.
  const std::string& method = r.method;
  if (t.body_size >= 0) {
    BRM_RETURN_IF_ERROR(set(CURLOPT_POST, 1L));
    BRM_RETURN_IF_ERROR(
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_size)));
    BRM_RETURN_IF_ERROR(set(CURLOPT_READFUNCTION, ReadBody));
    BRM_RETURN_IF_ERROR(set(CURLOPT_READDATA, &t));
    BRM_RETURN_IF_ERROR(set(CURLOPT_SEEKFUNCTION, SeekBody));
    BRM_RETURN_IF_ERROR(set(CURLOPT_SEEKDATA, &t));
    if (method != "POST") {
      BRM_RETURN_IF_ERROR(set(CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
  } else if (method == "HEAD") {
    BRM_RETURN_IF_ERROR(set(CURLOPT_NOBODY, 1L));
  } else if (method == "GET") {
    BRM_RETURN_IF_ERROR(set(CURLOPT_HTTPGET, 1L));
  } else {
    BRM_RETURN_IF_ERROR(set(CURLOPT_CUSTOMREQUEST, method.c_str()));
  }

  // Headers: the caller's, then blanks that keep curl from adding its own
  // defaults (Accept, Expect, a form Content-Type).
  for (const auto& [name, value] : r.headers.fields()) {
    if (value.empty()) {
      headers.Append(name + ";");
    } else {
      headers.Append(name + ": " + value);
    }
  }
  if (!r.headers.Has("User-Agent") && !o.user_agent.empty()) {
    headers.Append("User-Agent: " + o.user_agent);
  }
  if (!r.headers.Has("Accept")) headers.Append("Accept:");
  if (!r.headers.Has("Expect")) headers.Append("Expect:");
  if (!r.headers.Has("Content-Type")) headers.Append("Content-Type:");
  BRM_RETURN_IF_ERROR(set(CURLOPT_HTTPHEADER, headers.list));
  return Ok();
}

// Validates the request before anything goes on the wire.
Result<void> Check(Transfer& t) {
  const Request& r = t.request;
  const ClientOptions& o = t.options;
  if (!ValidToken(r.method)) {
    return Errorf("net/http: invalid method %q", r.method);
  }
  BRM_ASSIGN_OR_RETURN(t.url, ParseURL(r.url));
  if (t.url.scheme != "http" && t.url.scheme != "https") {
    return Wrapped(t, Errorf("unsupported protocol scheme %q", t.url.scheme));
  }
  if (o.https_only && t.url.scheme != "https") {
    return Wrapped(t, Error("http: only https URLs are allowed"));
  }
  if (t.url.host.empty() || !t.url.opaque.empty()) {
    return Wrapped(t, Error("http: no Host in request URL"));
  }
  t.https = t.url.scheme == "https";
  for (const auto& [name, value] : r.headers.fields()) {
    if (!ValidToken(name)) {
      return Wrapped(t, Errorf("net/http: invalid header field name %q", name));
    }
    if (!ValidHeaderValue(value)) {
      return Wrapped(
          t, Errorf("net/http: invalid header field value for %q", name));
    }
  }
  if (!r.body_file.empty()) {
    if (!r.body.empty()) {
      return Error("http: a request has either a body or a body file");
    }
    t.body_fd = open(r.body_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (t.body_fd < 0) return Error::PathError("open", r.body_file, errno);
    struct stat st;
    if (fstat(t.body_fd, &st) != 0) {
      return Error::PathError("stat", r.body_file, errno);
    }
    if (!S_ISREG(st.st_mode)) {
      return Errorf("http: %s is not a regular file", r.body_file);
    }
    t.body_size = st.st_size;
  } else if (!r.body.empty() || r.method == "POST" || r.method == "PUT" ||
             r.method == "PATCH") {
    t.body_size = static_cast<int64_t>(r.body.size());
  }
  return Ok();
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

Error RequestError(const Request& request, const Error& cause) {
  return Error(
      OpName(request.method) + " " + Quote(request.url) + ": " + cause.text(),
      cause);
}

Result<Response> Perform(const ClientOptions& options, const Context& ctx,
                         const Request& request, const StreamHandler& handler) {
  GlobalInit();
  Transfer t(options, request, handler);
  t.timeouts = request.timeouts.value_or(options.timeouts);
  BRM_RETURN_IF_ERROR(Check(t));
  t.head.url = request.url;
  if (ctx.Done()) return Wrapped(t, *ctx.Cause());
  if (options.resolver) {
    auto ips = options.resolver(t.url.Hostname());
    if (!ips.ok()) return Wrapped(t, ips.error());
    if (ips->empty()) {
      return Wrapped(t, Errorf("lookup %s: no such host", t.url.Hostname()));
    }
    t.resolved = std::move(ips).value();
  }

  // Declared before the handles, so curl's cleanup (which closes sockets
  // through the transfer's callbacks) still finds all of them.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlSlist headers, connect_to, resolve;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Error("http: cannot start a transfer");
  BRM_RETURN_IF_ERROR(
      Setup(t, easy.get(), headers, connect_to, resolve, errbuf));

  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  Registration reg = ctx.OnDone([waker] { waker->Wake(); });
  struct Detach {
    std::shared_ptr<Waker> w;
    ~Detach() { w->Detach(); }
  } detach{waker};

  if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return Error("http: cannot start a transfer");
  }
  struct Remove {
    CURLM* m;
    CURL* e;
    ~Remove() { curl_multi_remove_handle(m, e); }
  } remove{multi.get(), easy.get()};

  t.start = Clock::now();
  std::optional<CURLcode> result;
  while (true) {
    if (ctx.Done()) return Wrapped(t, *ctx.Cause());
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      return Wrapped(t, Errorf("http: %s", curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result) break;
    if (t.failure) break;
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(500);
    if (auto timeout = CheckPhases(t, easy.get(), now, next)) {
      return Wrapped(t, *timeout);
    }
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    int wait_ms = static_cast<int>(std::max<int64_t>(1, wait.count() + 1));
    mc = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) {
      return Wrapped(t, Errorf("http: %s", curl_multi_strerror(mc)));
    }
  }

  if (ctx.Done()) return Wrapped(t, *ctx.Cause());
  if (t.failure) {
    if (t.failure_is_callers) return *t.failure;
    return Wrapped(t, *t.failure);
  }
  CURLcode code = *result;
  if (code == CURLE_OK) {
    if (!t.head_done) return Wrapped(t, Error("http: no answer received"));
    return std::move(t.head);
  }
  if (t.refusal && (code == CURLE_COULDNT_CONNECT || t.allowed == 0)) {
    return Wrapped(t, *t.refusal);
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return Wrapped(t, CurlTimeout(t));
  }
  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  return Wrapped(t, Error("http: " + detail));
}

}  // namespace brm::httpclient::internal
