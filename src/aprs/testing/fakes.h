// Test doubles for the APRS hub: a Link that records what the hub asks of
// it, a clock that moves only when told, and a builder of received KISS
// frames.
//
// FakeLink and FakeClock are safe for concurrent use.
#ifndef BRM_APRS_TESTING_FAKES_H_
#define BRM_APRS_TESTING_FAKES_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/address.h"
#include "aprs/ax25.h"
#include "aprs/errors.h"
#include "aprs/kiss.h"
#include "aprs/link.h"
#include "aprs/records.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/time.h"

namespace brm::aprs::testing {

class FakeLink : public Link {
 public:
  Result<void> Connect(std::string_view id) override {
    MutexLock lock(&mu_);
    connects_.emplace_back(id);
    if (connect_error_) return *connect_error_;
    return Ok();
  }
  Result<void> Disconnect() override {
    MutexLock lock(&mu_);
    ++disconnects_;
    return Ok();
  }
  Result<void> Scan(bool on) override {
    MutexLock lock(&mu_);
    scans_.push_back(on);
    return Ok();
  }
  Result<void> Write(std::string_view frame) override {
    MutexLock lock(&mu_);
    writes_.emplace_back(frame);
    if (write_error_) return *write_error_;
    return Ok();
  }

  void FailConnect(std::optional<Error> err) {
    MutexLock lock(&mu_);
    connect_error_ = std::move(err);
  }
  void FailWrite(std::optional<Error> err) {
    MutexLock lock(&mu_);
    write_error_ = std::move(err);
  }
  std::vector<std::string> connects() const {
    MutexLock lock(&mu_);
    return connects_;
  }
  int disconnects() const {
    MutexLock lock(&mu_);
    return disconnects_;
  }
  std::vector<bool> scans() const {
    MutexLock lock(&mu_);
    return scans_;
  }
  std::vector<std::string> writes() const {
    MutexLock lock(&mu_);
    return writes_;
  }
  // The information fields of the frames written so far, in order.
  std::vector<std::string> infos() const {
    std::vector<std::string> out;
    for (const std::string& w : writes()) {
      KissDecoder dec(nullptr);
      dec.Feed(w, [&out](std::string_view body) {
        Result<AX25Frame> f = DecodeAX25(body);
        out.push_back(f.ok() ? f->info : "<bad frame>");
      });
    }
    return out;
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> connects_ GUARDED_BY(mu_);
  int disconnects_ GUARDED_BY(mu_) = 0;
  std::vector<bool> scans_ GUARDED_BY(mu_);
  std::vector<std::string> writes_ GUARDED_BY(mu_);
  std::optional<Error> connect_error_ GUARDED_BY(mu_);
  std::optional<Error> write_error_ GUARDED_BY(mu_);
};

// Starts at 2024-05-01T12:00:00Z; Advance moves both readings, and
// StepWall moves only the wall reading (a clock set by hand or by NTP).
// Safe to read from the link's task while the test thread moves it.
class FakeClock {
 public:
  ClockReading Now() const {
    MutexLock lock(&mu_);
    return now_;
  }
  void Advance(std::chrono::nanoseconds d) {
    MutexLock lock(&mu_);
    now_.wall = now_.wall.Add(d);
    now_.steady += d;
  }
  void StepWall(std::chrono::nanoseconds d) {
    MutexLock lock(&mu_);
    now_.wall = now_.wall.Add(d);
  }
  ClockFn Fn() {
    return [this] { return Now(); };
  }

 private:
  mutable Mutex mu_;
  ClockReading now_ GUARDED_BY(mu_){
      Time::FromUnix(1714564800),
      std::chrono::steady_clock::time_point(std::chrono::hours(1000))};
};

// The KISS frame a TNC would deliver for the monitor line
// "SRC>DST,PATH1,PATH2:info" (used path entries marked "*").
inline std::string KissFrameOf(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view header = line.substr(0, colon);
  std::vector<std::string> calls =
      Split(header.substr(header.find('>') + 1), ",");
  Address src = *ParseAddress(header.substr(0, header.find('>')));
  Address dst = *ParseAddress(calls[0]);
  std::vector<Address> path;
  for (size_t i = 1; i < calls.size(); ++i)
    path.push_back(*ParseAddress(calls[i]));
  Result<std::string> ax25 = EncodeAX25(dst, src, path, line.substr(colon + 1));
  return KissEncode(*ax25);
}

}  // namespace brm::aprs::testing

#endif  // BRM_APRS_TESTING_FAKES_H_
