// A blocking TCP client on 127.0.0.1 for tests that need the wire itself:
// bytes no well-behaved client sends, requests trickled byte by byte,
// several requests on one connection, and watching a connection close.
//
//   RawClient c(port);
//   c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto answer = c.ReadResponse();
//   EXPECT_EQ(answer->status, 200);
//
// Every wait has a time-out, so a server that never answers fails the test
// instead of hanging it. Single-threaded.
#ifndef BRM_HTTPSERVER_TESTING_RAW_CLIENT_H_
#define BRM_HTTPSERVER_TESTING_RAW_CLIENT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "httpmsg/headers.h"

namespace brm::httpserver::testing {

struct RawResponse {
  int status = 0;
  httpmsg::Headers headers;
  std::string body;  // chunked bodies are decoded
  bool chunked = false;
};

class RawClient {
 public:
  using Duration = std::chrono::milliseconds;

  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawClient(int port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes all of bytes; false when the connection refused them.
  bool Send(std::string_view bytes);
  // Reads one answer (head and body by its framing); nullopt when the
  // connection closed or the time ran out first. head_only: the answer to a
  // HEAD request (no body whatever its fields say).
  std::optional<RawResponse> ReadResponse(Duration timeout = Duration(5000),
                                          bool head_only = false);
  // Bytes until the connection closes or the time runs out.
  std::string ReadAll(Duration timeout = Duration(5000));
  // Reads until the text appears (true) or the connection closes or the
  // time runs out (false); the bytes read stay available.
  bool WaitFor(std::string_view text, Duration timeout = Duration(5000));
  // True iff the server closed the connection within the time: a read
  // gives end of file or a reset (bytes that arrive first are dropped).
  bool WaitClosed(Duration timeout = Duration(5000));
  // Closes at once; with reset, the kernel sends RST instead of FIN.
  void Close(bool reset = false);

 private:
  // Reads more bytes into buffer_; false on close, error or time-out.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  bool ReadExactly(size_t n, std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> ReadLine(
      std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace brm::httpserver::testing

#endif  // BRM_HTTPSERVER_TESTING_RAW_CLIENT_H_
