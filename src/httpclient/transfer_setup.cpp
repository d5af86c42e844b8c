// Before a transfer starts: the request is checked, and the curl handle
// gets the rules every request follows (no proxy, no redirects, no content
// decoding, TLS 1.2 or newer with the chain and the host name checked), the
// caller's trusted CAs and host mappings, the method and body, and the
// header fields.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "httpclient/transfer.h"
#include "httpclient/transfer_state.h"

namespace brm::httpclient::internal {

namespace {

// An HTTP token (RFC 9110): a method or a header field name.
bool ValidToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c) != nullptr) return false;
  }
  return true;
}

// A field value: no control character but the tab.
bool ValidHeaderValue(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < ' ' && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Where the request goes and how: the URL, the rules of every request, the
// trusted CAs, the host mappings and the resolver's answer.
Result<void> SetConnection(Transfer& t, CURL* easy, CurlSlist& connect_to,
                           CurlSlist& resolve, char* errbuf) {
  const ClientOptions& o = t.options;
  // The URL curl sends: scheme, host (and port) and the request URI (path
  // and query as escaped in the request), without user information (never
  // sent) and without the fragment.
  std::string target = t.url.scheme + "://" + t.url.host + t.url.RequestURI();
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_URL, target.c_str()));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_ERRORBUFFER, errbuf));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_PATH_AS_IS, 1L));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_NOSIGNAL, 1L));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_PROTOCOLS_STR,
                                o.https_only ? "https" : "http,https"));
  // Never a proxy, whatever the environment says.
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_PROXY, ""));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_NOPROXY, "*"));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_FOLLOWLOCATION, 0L));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  BRM_RETURN_IF_ERROR(
      SetOption(easy, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_FORBID_REUSE, 1L));
  if (!o.ca_pem.empty() || !o.ca_file.empty()) {
    BRM_RETURN_IF_ERROR(
        SetOption(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
    if (!o.ca_file.empty()) {
      BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_CAINFO, o.ca_file.c_str()));
    } else {
      BRM_RETURN_IF_ERROR(
          SetOption(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)));
    }
    if (!o.ca_pem.empty()) {
      curl_blob blob;
      blob.data = const_cast<char*>(o.ca_pem.data());
      blob.len = o.ca_pem.size();
      blob.flags = CURL_BLOB_COPY;
      BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_CAINFO_BLOB, &blob));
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
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_CONNECT_TO, connect_to.list));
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
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_RESOLVE, resolve.list));
  }
  return Ok();
}

// The method, and the body's size when there is one.
Result<void> SetMethod(const Transfer& t, CURL* easy) {
  const std::string& method = t.request.method;
  if (t.body_size >= 0) {
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_POST, 1L));
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(t.body_size)));
    if (method != "POST") {
      BRM_RETURN_IF_ERROR(
          SetOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
  } else if (method == "HEAD") {
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_NOBODY, 1L));
  } else if (method == "GET") {
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_HTTPGET, 1L));
  } else {
    BRM_RETURN_IF_ERROR(SetOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }
  return Ok();
}

// The caller's header fields, then blanks that keep curl from adding its
// own defaults (Accept, Expect, a form Content-Type).
Result<void> SetHeaders(const Transfer& t, CURL* easy, CurlSlist& headers) {
  const Request& r = t.request;
  for (const auto& [name, value] : r.headers.fields()) {
    if (value.empty()) {
      headers.Append(name + ";");
    } else {
      headers.Append(name + ": " + value);
    }
  }
  if (!r.headers.Has("User-Agent") && !t.options.user_agent.empty()) {
    headers.Append("User-Agent: " + t.options.user_agent);
  }
  if (!r.headers.Has("Accept")) headers.Append("Accept:");
  if (!r.headers.Has("Expect")) headers.Append("Expect:");
  if (!r.headers.Has("Content-Type")) headers.Append("Content-Type:");
  return SetOption(easy, CURLOPT_HTTPHEADER, headers.list);
}

}  // namespace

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

Result<void> Setup(Transfer& t, CURL* easy, CurlSlist& headers,
                   CurlSlist& connect_to, CurlSlist& resolve, char* errbuf) {
  BRM_RETURN_IF_ERROR(SetConnection(t, easy, connect_to, resolve, errbuf));
  BRM_RETURN_IF_ERROR(SetCallbacks(t, easy));
  BRM_RETURN_IF_ERROR(SetMethod(t, easy));
  return SetHeaders(t, easy, headers);
}

}  // namespace brm::httpclient::internal
