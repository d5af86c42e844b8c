// Splits a byte stream into lines, for streamed answers that carry one
// record a line (newline-delimited JSON, server-sent events).
//
// Feed() takes the body's chunks as they arrive and calls the handler once
// per complete line, without its "\n" and without a "\r" before it; Finish()
// hands over a last line that has no newline. A line longer than the limit
// (the model server's chat stream allows 4 MiB) fails with an error that
// Is(ErrLineTooLong) instead of growing without bound; a handler's error
// stops the splitter and is returned as is. Not thread-safe: one splitter
// belongs to one stream.
#ifndef BRM_HTTPCLIENT_LINES_H_
#define BRM_HTTPCLIENT_LINES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::httpclient {

// "http: line too long".
extern const Error ErrLineTooLong;

inline constexpr size_t kDefaultMaxLine = 4 << 20;

class LineSplitter {
 public:
  using Handler = std::function<Result<void>(std::string_view line)>;

  // max_line: the longest line accepted, not counting its line ending.
  explicit LineSplitter(Handler on_line, size_t max_line = kDefaultMaxLine);

  Result<void> Feed(std::string_view chunk);
  // Ends the stream: a pending line without newline goes to the handler.
  Result<void> Finish();

 private:
  Result<void> Emit(std::string_view line);

  Handler on_line_;
  size_t max_line_;
  std::string pending_;
  bool failed_ = false;
};

}  // namespace brm::httpclient

#endif  // BRM_HTTPCLIENT_LINES_H_
