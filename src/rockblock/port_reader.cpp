/*
 * Run reads the stream without holding the lock and puts the chunks into a bounded queue, from
 * which Next takes them in order. Both sides share one condition variable for the queue and its
 * flags, so each waiter tests its own condition again after waking. A failed read sets failed_ for
 * good, which ends Run and any wait.
 */
#include "rockblock/port_reader.h"

#include <utility>

#include "rockblock/errors.h"

namespace brm::rockblock {

Result<std::unique_ptr<PortReader>> PortReader::Start(
    std::shared_ptr<Stream> stream) {
  std::unique_ptr<PortReader> r(new PortReader(std::move(stream)));
  // Stays valid when r is returned, since moving the unique_ptr does not move the reader.
  PortReader* self = r.get();
  BRM_RETURN_IF_ERROR(r->task_.Go([self] { self->Run(); }));
  return r;
}

PortReader::~PortReader() {
  {
    // Set before the close and the join: closing the stream cannot wake a Run that waits for room
    // in the queue, but this signal does.
    MutexLock lock(&mu_);
    stopping_ = true;
    changed_.SignalAll();
  }
  stream_->Close();
  task_.Wait();
}

void PortReader::Run() {
  char buf[kChunkBytes];
  for (;;) {
    Result<size_t> got = stream_->Read(buf, sizeof buf);
    MutexLock lock(&mu_);
    if (!got.ok()) {
      failed_ = true;
      changed_.SignalAll();
      return;
    }
    while (chunks_.size() >= kMaxChunks && !stopping_) changed_.Wait(&mu_);
    if (stopping_) return;
    chunks_.emplace_back(buf, *got);
    changed_.SignalAll();
  }
}

Result<std::optional<std::string>> PortReader::Next(
    Clock::time_point deadline) {
  MutexLock lock(&mu_);
  for (;;) {
    if (!chunks_.empty()) {
      std::string c = std::move(chunks_.front());
      chunks_.pop_front();
      changed_.SignalAll();
      return std::optional<std::string>(std::move(c));
    }
    if (failed_) return ErrUnplugged;
    if (Clock::now() >= deadline) return std::optional<std::string>();
    changed_.WaitUntil(&mu_, deadline);
  }
}

bool PortReader::WaitFailed(std::chrono::nanoseconds d) {
  const Clock::time_point deadline = Clock::now() + d;
  MutexLock lock(&mu_);
  while (!failed_ && Clock::now() < deadline)
    changed_.WaitUntil(&mu_, deadline);
  return failed_;
}

}  // namespace brm::rockblock
