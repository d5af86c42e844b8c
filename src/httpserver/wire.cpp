/*
 * Turns what Boost.Beast has parsed into the server's own Request, or into the status and text of
 * a refusal. ConfigureParser has to run before the reading starts for its limits to hold. A failed
 * read then goes to RefusalForParseError, a complete head to CheckHead, and a complete message to
 * TakeRequest, which leaves the parser without its body.
 */
#include "httpserver/wire.h"

#include <boost/beast/http/error.hpp>
#include <iterator>

#include "base/strings.h"

namespace brm::httpserver {

namespace http = boost::beast::http;

void ConfigureParser(RequestParser& parser, const ServerOptions& options) {
  // The parser takes a 32-bit limit. Without the clamp a larger option would wrap in the cast: 4
  // GiB would become 0.
  parser.header_limit(static_cast<uint32_t>(
      std::min<size_t>(options.max_header_bytes, UINT32_MAX)));
  parser.body_limit(options.max_body_bytes);
}

Refusal RefusalForParseError(const boost::beast::error_code& ec) {
  if (ec == http::error::header_limit) {
    return {431, "request header fields too large"};
  }
  if (ec == http::error::body_limit) return {413, "request body too large"};
  // The parser takes HTTP/1.0 and 1.1 only and tells no other version from
  // a malformed one.
  if (ec == http::error::bad_version)
    return {505, "HTTP version not supported"};
  return {400, "bad request: " + ec.message()};
}

Refusal CheckHead(const RequestParser& parser, const ServerOptions& options) {
  const auto& msg = parser.get();
  if (msg.version() != 10 && msg.version() != 11) {
    return {505, "HTTP version not supported"};
  }
  // Counts field lines, not distinct names, so a name sent three times counts three times.
  size_t fields = static_cast<size_t>(std::distance(msg.begin(), msg.end()));
  if (fields > options.max_header_fields) {
    return {431, "request header fields too large"};
  }
  size_t hosts = msg.count(http::field::host);
  if (hosts > 1) return {400, "bad request: too many Host headers"};
  if (hosts == 0 && msg.version() == 11) {
    return {400, "bad request: missing required Host header"};
  }
  // A Transfer-Encoding whose last coding is not chunked leaves the body's
  // length unknown (RFC 9112, section 6.1); read any other way, the body's
  // bytes would be taken for the next request.
  if (msg.count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    return {400, "bad request: bad Transfer-Encoding"};
  }
  // Status 0, the default, tells the caller that the head passed.
  return {};
}

Result<Request> TakeRequest(RequestParser& parser) {
  auto& msg = parser.get();
  httpmsg::Headers headers;
  for (const auto& field : msg) {
    headers.Add(std::string_view(field.name_string().data(),
                                 field.name_string().size()),
                std::string_view(field.value().data(), field.value().size()));
  }
  auto target = msg.target();
  auto method = msg.method_string();
  Result<Request> r = Request::New(std::string(method.data(), method.size()),
                                   std::string(target.data(), target.size()),
                                   std::move(headers), std::move(msg.body()));
  // A refused request holds no value to set the version on.
  if (r.ok()) r->set_version(static_cast<int>(msg.version()));
  return r;
}

bool ExpectsContinue(const RequestParser& parser) {
  // An absent field reads as an empty string, which does not match, so the answer is false.
  auto expect = parser.get()[http::field::expect];
  return EqualFoldAscii(
      TrimSpace(std::string_view(expect.data(), expect.size())),
      "100-continue");
}

}  // namespace brm::httpserver
