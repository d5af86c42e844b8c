// The callbacks curl calls while it moves one transfer's bytes: the connect
// step's socket filter, the last check before the request is sent, the
// request body, and the answer's head and body.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "httpclient/transfer_state.h"

namespace brm::httpclient::internal {

namespace {

// Points address at target, in address's own family (an IPv4 target of an
// IPv6 address becomes its IPv4-mapped form). Returns the address now
// connected, or nullopt when target does not fit the family. curl's
// storage behind address holds any socket address of its family.
std::optional<IPAddr> Retarget(struct curl_sockaddr* address,
                               const Endpoint& target) {
  // The addr field is declared as a plain sockaddr, smaller than a sockaddr_in6, so the new
  // address is built in a local and copied in as raw bytes.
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

// Decides on one address curl is about to dial: address_filter may refuse it, then connect_step
// may redirect it by rewriting address in place, which is where curl then connects. Returning
// CURL_SOCKET_BAD fails this attempt, and refusal keeps the latest reason.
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
  // attempt counts from 0 and includes refused addresses, while allowed counts only those that
  // passed before. If the first address is refused, the second dial sees attempt 1 and allowed 0.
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
  // Records the address really dialled, after any redirect, because PreRequest compares curl's
  // peer with this list.
  t->allowed_ips.push_back(*ip);
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC,
                            address->protocol);
  if (fd != CURL_SOCKET_BAD) t->sockets.push_back(fd);
  return fd;
}

int CloseSocket(void* clientp, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(clientp);
  // The descriptor leaves the list before it is closed: once closed, its number can be reused, and
  // AnyConnected would then query a socket that is not this transfer's.
  t->sockets.erase(std::remove(t->sockets.begin(), t->sockets.end(), fd),
                   t->sockets.end());
  return close(fd);
}

// Runs once the connection stands (after TLS), right before the request is
// sent: the last chance to make sure the peer is an address we allowed.
int PreRequest(void* clientp, char* primary_ip, char* /*local_ip*/,
               int /*primary_port*/, int /*local_port*/) {
  auto* t = static_cast<Transfer*>(clientp);
  auto ip = ParseIP(primary_ip == nullptr ? "" : primary_ip);
  bool known = false;
  if (ip) {
    // Both sides are unmapped, so an IPv4 address matches its IPv4-mapped IPv6 form.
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

// Copies the next part of the body, from the file or from memory, and moves body_offset on.
// Returning 0 tells curl the body has ended.
size_t ReadBody(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t want = size * nitems;
  int64_t left = t->body_size - t->body_offset;
  // With a body of 10 bytes, an offset of 8 and room for 16384, left is 2 and so n is 2.
  size_t n = static_cast<size_t>(std::min<int64_t>(left, want));
  if (n == 0) {
    if (!t->sent_at) t->sent_at = Clock::now();
    return 0;
  }
  if (t->body_fd >= 0) {
    ssize_t got;
    do {
      // pread takes the offset explicitly, so SeekBody only has to change body_offset and the
      // file's own position does not matter.
      got = pread(t->body_fd, buffer, n, t->body_offset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      t->Fail(Error::PathError("read", t->request.body_file, errno), false);
      return CURL_READFUNC_ABORT;
    }
    // The file has shrunk since Check took its size. That size was already announced to the
    // server, so the request cannot be completed.
    if (got == 0) {
      t->Fail(Errorf("http: %s is shorter than its %d bytes",
                     t->request.body_file, t->body_size),
              false);
      return CURL_READFUNC_ABORT;
    }
    // A short read is fine: curl asks again and the next call continues at the new offset.
    n = static_cast<size_t>(got);
  } else {
    std::memcpy(buffer, t->request.body.data() + t->body_offset, n);
  }
  t->body_offset += static_cast<int64_t>(n);
  // Handing over the last byte starts the response header time-out in CheckPhases.
  if (t->body_offset == t->body_size) t->sent_at = Clock::now();
  return n;
}

// curl calls this to rewind when it has to send the body again; an offset equal to body_size is
// valid and leaves nothing to read.
int SeekBody(void* userdata, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(userdata);
  if (origin != SEEK_SET || offset < 0 || offset > t->body_size) {
    return CURL_SEEKFUNC_FAIL;
  }
  t->body_offset = offset;
  // The body is no longer fully sent; a time left here would count the response header time-out
  // from the earlier sending.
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
  // Fewer than three characters is malformed, as in "HTTP/1.1 20"; the check after the digits
  // likewise rejects "HTTP/1.1 2060".
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
  }
  r.status = std::stoi(std::string(code));
  rest.remove_prefix(3);
  if (!rest.empty() && rest.front() != ' ') return false;
  r.reason = std::string(TrimSpace(rest));
  // HTTP/2 carries no reason phrase, so the standard text stands in.
  if (r.reason.empty()) r.reason = std::string(httpmsg::StatusText(r.status));
  return true;
}

// Takes one header line per call and builds t->head from it. Returning anything but n makes curl
// abort the transfer, so ignored lines still return n.
size_t HeaderLine(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  size_t n = size * nitems;
  // The total runs over the whole transfer, so informational heads and trailers count towards the
  // limit too.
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
    // Starting afresh drops the fields of an earlier informational answer; the URL and the peer
    // address set by PreRequest are carried over.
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
  // Lines outside a head, such as trailers after a chunked body, are dropped.
  if (!t->in_head) return n;
  if (line.empty()) {
    t->in_head = false;
    // Informational answers (100 Continue, 103 Early Hints) come before the
    // real one; only the final status counts.
    if (t->head.status < 200) return n;
    // From here on CheckPhases applies only the idle time-out, counted from last_data_at.
    t->head_done = true;
    t->last_data_at = Clock::now();
    if (t->handler.on_head) {
      auto ok = t->handler.on_head(t->head);
      if (!ok.ok()) {
        // The caller's own error is marked as such, so that it is returned unwrapped.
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
  // Without an on_data handler the body is read and discarded.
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

}  // namespace

// Registers &t with curl as a raw pointer, so t must stay in place and outlive every socket curl
// has open, since CloseSocket still reaches it during clean-up.
Result<void> SetCallbacks(Transfer& t, CURL* easy) {
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_OPENSOCKETDATA, &t));
  BRM_RETURN_IF_ERROR(
      SetOption(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_CLOSESOCKETDATA, &t));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_PREREQFUNCTION, PreRequest));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_PREREQDATA, &t));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_HEADERFUNCTION, HeaderLine));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_HEADERDATA, &t));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_WRITEFUNCTION, WriteBody));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_WRITEDATA, &t));
  // A size of 0 counts as a body, as for an empty POST; only -1 leaves the read and seek callbacks
  // out.
  if (t.body_size >= 0) {
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_READFUNCTION, ReadBody));
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_READDATA, &t));
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_SEEKFUNCTION, SeekBody));
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_SEEKDATA, &t));
  }
  return Ok();
}

}  // namespace brm::httpclient::internal
