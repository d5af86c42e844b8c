// Points in time and the clocks that give them.
//
// Time is a wall-clock instant with nanosecond precision, or the zero time
// (written 0001-01-01T00:00:00Z: a time is never "empty" in the files).
// Clock is the replaceable source of the current time; time-outs use the
// steady clock of Context instead. Time is a plain value; SystemClock is
// thread-safe.
#ifndef BRM_BASE_TIME_H_
#define BRM_BASE_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm {

class Time {
 public:
  Time() = default;  // the zero time
  static Time FromUnixNanos(int64_t ns);
  static Time FromUnix(int64_t seconds) {
    return FromUnixNanos(seconds * 1000000000LL);
  }
  static Time FromSys(std::chrono::system_clock::time_point tp);
  static Time Now();

  bool IsZero() const { return !set_; }
  int64_t UnixNanos() const { return ns_; }
  int64_t Unix() const;
  int64_t UnixMilli() const;
  std::chrono::system_clock::time_point ToSys() const;

  // RFC 3339 with nanoseconds, trailing zeros dropped, in UTC ("Z"); the zero
  // time as 0001-01-01T00:00:00Z.
  std::string RFC3339() const;
  // Accepts RFC 3339 with any offset and optional fraction.
  static Result<Time> ParseRFC3339(std::string_view text);
  // The local time of day, "15:04:05".
  std::string LocalClock() const;

  Time Add(std::chrono::nanoseconds d) const;
  std::chrono::nanoseconds Sub(Time other) const;

  bool operator==(const Time& o) const {
    return set_ == o.set_ && ns_ == o.ns_;
  }
  bool operator<(const Time& o) const {
    if (set_ != o.set_) return !set_;
    return ns_ < o.ns_;
  }
  bool operator>(const Time& o) const { return o < *this; }
  bool operator<=(const Time& o) const { return !(o < *this); }
  bool operator>=(const Time& o) const { return !(*this < o); }

 private:
  bool set_ = false;
  int64_t ns_ = 0;  // since the Unix epoch
};

// The source of "now" for code whose tests replace it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

// The real wall clock. Shared by everything that is not handed another clock.
const Clock& SystemClock();

}  // namespace brm

#endif  // BRM_BASE_TIME_H_
