/*
 * Turns a request target, header fields and a body into the value a handler reads, and looks up
 * cookies, form fields and wildcard values in it. New() parses the target and the query once, up
 * front, so a refused target yields an error and no Request. The later lookups work on the stored
 * parts, with ParseForm() going through ReadBody() for its limit.
 */
#include "httpserver/request.h"

#include <algorithm>

#include "base/strings.h"
#include "httpserver/target.h"

namespace brm::httpserver {

const Error ErrBodyTooLarge = Error::Sentinel("http: request body too large");

Result<Request> Request::New(std::string method, std::string target,
                             httpmsg::Headers headers, std::string body) {
  BRM_ASSIGN_OR_RETURN(Target parsed, ParseTarget(target));
  Request r;
  r.method_ = std::move(method);
  r.target_ = std::move(target);
  r.path_ = std::move(parsed.path);
  r.raw_query_ = std::move(parsed.raw_query);
  r.query_ = ParseQuery(r.raw_query_).values;
  r.host_ = parsed.host.empty() ? headers.Value("Host") : parsed.host;
  r.headers_ = std::move(headers);
  r.body_ = std::move(body);
  return r;
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [field, value] : headers_.fields()) {
    if (!EqualFoldAscii(field, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view()
                                            : rest.substr(semi + 1);
      // Splits at the first "=", so "t=a=b" gives the value "a=b".
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (TrimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view v = TrimSpace(pair.substr(eq + 1));
      // At least two characters, so a lone quote is not taken for both ends; a value of just two
      // quotes becomes empty.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
      }
      return std::string(v);
    }
  }
  return std::nullopt;
}

Result<std::string_view> Request::ReadBody(size_t limit) const {
  if (body_.size() > limit) return ErrBodyTooLarge;
  return std::string_view(body_);
}

// The limit is checked before the content type, so an oversized body fails even when it is no
// form.
Result<Values> Request::ParseForm(size_t limit) const {
  BRM_ASSIGN_OR_RETURN(std::string_view body, ReadBody(limit));
  std::string field = Header("Content-Type");
  std::string_view type = field;
  type = TrimSpace(type.substr(0, type.find(';')));
  if (!EqualFoldAscii(type, "application/x-www-form-urlencoded")) {
    return Values();
  }
  return ParseQuery(body).values;
}

std::string Request::PathValue(std::string_view name) const {
  for (const auto& [n, v] : path_values_) {
    if (n == name) return v;
  }
  return "";
}

// Overwrites an existing entry, so a name appears once and PathValue(), which takes the first
// match, gives the latest value.
void Request::SetPathValue(std::string_view name, std::string value) {
  for (auto& [n, v] : path_values_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  path_values_.emplace_back(std::string(name), std::move(value));
}

std::string Request::RemoteAddr() const {
  return JoinHostPort(remote_ip_, std::to_string(remote_port_));
}

}  // namespace brm::httpserver
