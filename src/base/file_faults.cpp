/*
 * Decides for each write, sync or rename whether it has to fail on purpose. The free functions
 * forward to one process-wide Hook, where an atomic flag lets unarmed operations leave without
 * taking the mutex. A fault disarms itself once it has returned its error, yet Fired() stays true
 * until the next Arm().
 */
#include "base/file_faults.h"

#include <atomic>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::file_faults {
namespace {

// The armed fault and how far it has got. Never destroyed, so writes made
// while the process ends still find it.
class Hook {
 public:
  static Hook& Get() {
    static Hook* hook = new Hook();
    return *hook;
  }

  void Arm(const Fault& f) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    fault_ = f;
    seen_ = 0;
    fired_ = false;
    fail_next_write_ = false;
    armed_.store(true, std::memory_order_release);
  }

  void Disarm() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    armed_.store(false, std::memory_order_release);
    fail_next_write_ = false;
  }

  bool Fired() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return fired_;
  }

  int Inject(Op op, std::string_view path, size_t* len) EXCLUDES(mu_) {
    if (!armed_.load(std::memory_order_acquire)) return 0;
    MutexLock lock(&mu_);
    // Checked again under the lock, since another thread may have disarmed the hook after the
    // first check.
    if (!armed_.load(std::memory_order_relaxed) || op != fault_.op ||
        path.find(fault_.path_contains) == std::string_view::npos) {
      return 0;
    }
    // Second half of a short write: the next matching write fails, whatever the count says.
    if (fail_next_write_) {
      fail_next_write_ = false;
      armed_.store(false, std::memory_order_release);
      return fault_.error;
    }
    if (++seen_ != fault_.nth) return 0;
    fired_ = true;
    // A write of 4096 bytes shrinks to 2048; a single byte cannot be halved, so that write fails
    // at once.
    if (op == Op::kWrite && fault_.short_write && len != nullptr && *len > 1) {
      *len /= 2;
      fail_next_write_ = true;
      return 0;
    }
    armed_.store(false, std::memory_order_release);
    return fault_.error;
  }

 private:
  std::atomic<bool> armed_{false};
  Mutex mu_;
  Fault fault_ GUARDED_BY(mu_);
  int seen_ GUARDED_BY(mu_) = 0;
  bool fired_ GUARDED_BY(mu_) = false;
  bool fail_next_write_ GUARDED_BY(mu_) = false;
};

}  // namespace

void Arm(const Fault& f) { Hook::Get().Arm(f); }
void Disarm() { Hook::Get().Disarm(); }
bool Fired() { return Hook::Get().Fired(); }
int Inject(Op op, std::string_view path, size_t* len) {
  return Hook::Get().Inject(op, path, len);
}

}  // namespace brm::file_faults
