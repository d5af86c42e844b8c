// Reading a request off the wire (inside the module): the parser with the
// server's limits, the checks on a parsed head, and the Request made from
// it. The connection and the fuzz target share these, so the fuzzer runs
// exactly the code that reads outside bytes.
//
// Pure functions over a parser owned by the caller; thread-safe.
#ifndef BRM_HTTPSERVER_WIRE_H_
#define BRM_HTTPSERVER_WIRE_H_

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>

#include "base/error.h"
#include "httpserver/request.h"
#include "httpserver/server.h"

namespace brm::httpserver {

using RequestParser =
    boost::beast::http::request_parser<boost::beast::http::string_body>;

// The header block and body limits of options.
void ConfigureParser(RequestParser& parser, const ServerOptions& options);

// Why a request is refused before any handler sees it.
struct Refusal {
  int status = 0;  // 0: not refused
  std::string message;
};

// The answer to a parse error: 431 for a head past the size limit, 413 for
// a body past the cap, 505 for a version other than HTTP/1.0 and 1.1 (or a
// malformed one), 400 for anything else malformed.
Refusal RefusalForParseError(const boost::beast::error_code& ec);

// Checks a complete head: HTTP/1.0 or 1.1 (else 505), the number of fields,
// exactly one "Host" field for HTTP/1.1, at most one otherwise, and a
// "Transfer-Encoding" only with chunked as its last coding (else 400).
Refusal CheckHead(const RequestParser& parser, const ServerOptions& options);

// The Request of a parser that has read the whole message; the body is
// moved out. A target that ParseTarget refuses gives a 400 refusal.
Result<Request> TakeRequest(RequestParser& parser);

// Whether the head asks for "100 Continue" before the body.
bool ExpectsContinue(const RequestParser& parser);

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_WIRE_H_
