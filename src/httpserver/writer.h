// The ResponseWriter of one exchange on a connection (inside the module).
//
// The writer decides the framing of the answer (see response.h), keeps a
// small buffer so that many little writes become one send, and hands every
// send to a Sink as a list of pieces: the head, chunk framing, the buffered
// bytes and the caller's own bytes, which are never copied. A HEAD answer
// runs through the same steps with the body pieces left out, so its head is
// the one a GET would get.
//
// Thread safety: used by the one worker thread that runs the handler; the
// Sink is called on that thread and blocks until the bytes are written.
#ifndef BRM_HTTPSERVER_WRITER_H_
#define BRM_HTTPSERVER_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httpmsg/headers.h"
#include "httpserver/response.h"

namespace brm::httpserver {

// Where a writer's bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes the pieces in order, all or fail; blocks until done.
  virtual Result<void> Send(std::span<const std::string_view> pieces) = 0;
  // Whether the server is shutting down (answers then close the
  // connection and say so).
  virtual bool Closing() const = 0;
};

// Whether an answer with this status may carry a body.
bool BodyAllowed(int status);

// "HTTP/1.1 <status> <reason>\r\n", the fields, "\r\n". Values lose CR, LF
// and NUL (each becomes a space); fields whose names are not tokens are
// left out.
std::string SerializeHead(int status, const httpmsg::Headers& headers);

// A whole plain-text answer that ends the connection: the status, the text
// type, "Connection: close", the length and message with a newline.
std::string PlainAnswer(int status, std::string_view message);

class Writer : public ResponseWriter {
 public:
  // head_request: the request was HEAD. version: 10 or 11. keep_alive: the
  // request allows the connection to stay open.
  Writer(Sink* sink, bool head_request, int version, bool keep_alive);

  httpmsg::Headers& headers() override { return headers_; }
  void WriteHeader(int status) override;
  Result<void> Write(std::string_view data) override;
  Result<void> Flush() override;
  int status() const override { return status_; }
  bool head_sent() const override { return head_sent_; }

  // Ends the answer after the handler returned: sends what is left, the
  // last chunk of a chunked body.
  void Finish();
  // Whether the connection may carry another request after Finish().
  bool keep_alive() const { return keep_alive_ && !error_ && !must_close_; }

  // How much the writer buffers before it sends.
  static constexpr size_t kBufferSize = 8 * 1024;

 private:
  enum class Framing { kUndecided, kLength, kChunked, kUntilClose, kNone };

  // Decides the framing and builds the head. finishing: the handler has
  // returned and pending_ holds the whole body.
  std::string BuildHead(bool finishing);
  // Sends the head if needed, the buffered bytes and extra.
  Result<void> SendNow(std::string_view extra, bool finishing);

  Sink* const sink_;
  const bool head_request_;
  const int version_;
  const bool request_keep_alive_;

  httpmsg::Headers headers_;
  int status_ = 200;
  bool status_set_ = false;
  bool head_sent_ = false;
  Framing framing_ = Framing::kUndecided;
  int64_t declared_ = 0;  // the Content-Length, for kLength
  int64_t sent_ = 0;      // body bytes sent (counted for HEAD)
  std::string buffer_;    // body bytes not yet sent (empty for HEAD)
  size_t pending_ = 0;    // their count (also for HEAD)
  bool keep_alive_ = false;
  bool must_close_ = false;
  std::optional<Error> error_;
};

}  // namespace brm::httpserver

#endif  // BRM_HTTPSERVER_WRITER_H_
