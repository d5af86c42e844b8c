/*
 * Cuts a stream of chunks into lines and hands each to a handler without its line ending. Feed
 * keeps an unfinished tail in pending_ for the next chunk, Finish passes on what remains at the
 * end, and both deliver through Emit. A failure sets failed_, after which both refuse further use.
 */
#include "httpclient/lines.h"

#include <utility>

#include "base/format.h"

namespace brm::httpclient {

const Error ErrLineTooLong = Error::Sentinel("http: line too long");

LineSplitter::LineSplitter(Handler on_line, size_t max_line)
    : on_line_(std::move(on_line)), max_line_(max_line) {}

Result<void> LineSplitter::Emit(std::string_view line) {
  // Removed before the size check, so with a cap of 4 the text "abcd\r" passes as four bytes.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > max_line_) {
    failed_ = true;
    return Errorf("%w (more than %d bytes)", ErrLineTooLong, max_line_);
  }
  auto r = on_line_(line);
  if (!r.ok()) failed_ = true;
  return r;
}

Result<void> LineSplitter::Feed(std::string_view chunk) {
  if (failed_) return Error("http: line splitter used after a failure");
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      // A line may end in "\r" that is cut off from its "\n", so allow one
      // byte more before calling the pending text too long.
      if (pending_.size() + chunk.size() > max_line_ + 1) {
        failed_ = true;
        return Errorf("%w (more than %d bytes)", ErrLineTooLong, max_line_);
      }
      pending_.append(chunk);
      return Ok();
    }
    if (pending_.empty()) {
      BRM_RETURN_IF_ERROR(Emit(chunk.substr(0, nl)));
    } else {
      pending_.append(chunk.substr(0, nl));
      std::string line = std::move(pending_);
      // A moved-from string has no guaranteed content, so it is emptied explicitly before the next
      // line.
      pending_.clear();
      BRM_RETURN_IF_ERROR(Emit(line));
    }
    chunk.remove_prefix(nl + 1);
  }
  return Ok();
}

Result<void> LineSplitter::Finish() {
  if (failed_) return Error("http: line splitter used after a failure");
  // Input that ended in a newline leaves nothing here, so no empty last line is reported.
  if (pending_.empty()) return Ok();
  std::string line = std::move(pending_);
  pending_.clear();
  return Emit(line);
}

}  // namespace brm::httpclient
