// The reading side of the modem's serial line.
//
// A PortReader drains a Stream on a task of its own, so that bytes the modem
// sends while no command waits (a ring alert, a late reply) are taken off the
// line at once, and hands them to the driver as chunks. At most 64 chunks of
// up to 512 bytes wait in its queue; beyond that the task waits for room. The
// first failed read ends the task and closes the queue; chunks read before it
// are still handed out first.
//
// The reader owns its task: destroying it closes the stream (which wakes a
// blocked read) and joins the task.
//
// Thread safety: Next and WaitFailed may be called from any thread.
#ifndef BRM_ROCKBLOCK_PORT_READER_H_
#define BRM_ROCKBLOCK_PORT_READER_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "rockblock/serial.h"

namespace brm::rockblock {

class PortReader {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kChunkBytes = 512;
  static constexpr size_t kMaxChunks = 64;

  // Starts the reader task on stream. Fails only when no thread can start.
  static Result<std::unique_ptr<PortReader>> Start(
      std::shared_ptr<Stream> stream);
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // The next chunk, waiting until deadline: nullopt when the deadline came
  // first, ErrUnplugged once the queue is closed and empty.
  Result<std::optional<std::string>> Next(Clock::time_point deadline)
      EXCLUDES(mu_);

  // Waits for d or until the stream has failed, whichever comes first;
  // true iff the stream has failed.
  bool WaitFailed(std::chrono::nanoseconds d) EXCLUDES(mu_);

 private:
  explicit PortReader(std::shared_ptr<Stream> stream)
      : stream_(std::move(stream)) {}
  void Run() EXCLUDES(mu_);

  // Constant after construction.
  const std::shared_ptr<Stream> stream_;

  Mutex mu_;
  CondVar changed_;  // a chunk came, room was made, or the queue closed
  std::deque<std::string> chunks_ GUARDED_BY(mu_);
  bool failed_ GUARDED_BY(mu_) = false;    // the task saw a read fail
  bool stopping_ GUARDED_BY(mu_) = false;  // the owner is going away

  TaskGroup task_;  // last: joined before the fields above go
};

}  // namespace brm::rockblock

#endif  // BRM_ROCKBLOCK_PORT_READER_H_
