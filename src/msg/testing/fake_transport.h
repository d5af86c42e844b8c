// A message link for tests of the store and of the pages over it: it sends
// nothing anywhere, hands out ids "<name>-1", "<name>-2", ..., and reports
// whatever the test queues with Report.
//
// Hooks let a test act at the two moments the store cares about: OnSend
// runs inside Send after the id is made and before Send returns (a poll
// that races the send); OnPoll runs inside Poll after the events are taken
// and before Poll returns (a poll overtaken by another).
//
// Thread safety: safe for concurrent use; hooks run without its lock.
#ifndef BRM_MSG_TESTING_FAKE_TRANSPORT_H_
#define BRM_MSG_TESTING_FAKE_TRANSPORT_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "msg/records.h"
#include "msg/transport.h"

namespace brm::msg::testing {

class FakeTransport : public Transport {
 public:
  struct Sent {
    std::string addr;
    std::string text;
    bool operator==(const Sent&) const = default;
  };

  FakeTransport(std::string name, int max_bytes, int max_parts)
      : name_(std::move(name)), max_bytes_(max_bytes), max_parts_(max_parts) {}

  // "<n> bytes", so a test sees the length that was priced.
  Result<std::string> Cost(std::string_view text) const override {
    MutexLock lock(&mu_);
    if (cost_error_) return *cost_error_;
    return std::to_string(text.size()) + " bytes";
  }
  int MaxBytes() const override { return max_bytes_; }
  int MaxParts() const override { return max_parts_; }
  std::string Name() const override { return name_; }

  std::vector<Event> Poll() override {
    std::vector<Event> out;
    std::function<void()> hook;
    {
      MutexLock lock(&mu_);
      out.swap(pending_);
      ++polls_;
      hook = std::exchange(on_poll_, nullptr);
    }
    if (hook) hook();
    return out;
  }

  Result<std::string> Send(const std::string& addr,
                           std::string_view text) override {
    std::string id;
    std::function<void(const std::string&)> hook;
    {
      MutexLock lock(&mu_);
      if (send_error_) return *send_error_;
      sent_.push_back(Sent{addr, std::string(text)});
      id = name_ + "-" + std::to_string(sent_.size());
      hook = std::exchange(on_send_, nullptr);
    }
    if (hook) hook(id);
    return id;
  }

  // Queues events for the next Poll.
  void Report(Event e) {
    MutexLock lock(&mu_);
    pending_.push_back(std::move(e));
  }
  // A state change of the outgoing message id.
  void ReportState(std::string id, State state) {
    Report(Event{std::move(id), std::move(state), "", "", Time()});
  }
  // A received message.
  void ReportReceived(std::string id, std::string from, std::string text,
                      Time time = Time::FromUnix(1714564800)) {
    Report(Event{std::move(id), "", std::move(from), std::move(text), time});
  }

  void FailSend(std::optional<Error> err) {
    MutexLock lock(&mu_);
    send_error_ = std::move(err);
  }
  void FailCost(std::optional<Error> err) {
    MutexLock lock(&mu_);
    cost_error_ = std::move(err);
  }
  // Runs once, in the next Send, with the new id.
  void OnSend(std::function<void(const std::string& id)> hook) {
    MutexLock lock(&mu_);
    on_send_ = std::move(hook);
  }
  // Runs once, in the next Poll.
  void OnPoll(std::function<void()> hook) {
    MutexLock lock(&mu_);
    on_poll_ = std::move(hook);
  }

  std::vector<Sent> sent() const {
    MutexLock lock(&mu_);
    return sent_;
  }
  int polls() const {
    MutexLock lock(&mu_);
    return polls_;
  }

 private:
  const std::string name_;
  const int max_bytes_;
  const int max_parts_;

  mutable Mutex mu_;
  std::vector<Event> pending_ GUARDED_BY(mu_);
  std::vector<Sent> sent_ GUARDED_BY(mu_);
  int polls_ GUARDED_BY(mu_) = 0;
  std::optional<Error> send_error_ GUARDED_BY(mu_);
  std::optional<Error> cost_error_ GUARDED_BY(mu_);
  std::function<void(const std::string&)> on_send_ GUARDED_BY(mu_);
  std::function<void()> on_poll_ GUARDED_BY(mu_);
};

}  // namespace brm::msg::testing

#endif  // BRM_MSG_TESTING_FAKE_TRANSPORT_H_
