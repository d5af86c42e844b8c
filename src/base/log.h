// The process-wide logger: one line per message on standard error, each
// beginning with the local time of day ("15:04:05 "). Messages begin with a
// short word for what they concern ("library: skipping %s: %v"). Thread-safe:
// lines from many threads never interleave.
#ifndef BRM_BASE_LOG_H_
#define BRM_BASE_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/format.h"

namespace brm {

// Writes one line (a trailing newline is added when missing).
void LogLine(std::string_view message);

template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Sprintf(format, args...));
}

// Replaces where log lines go (tests capture them); nullptr restores
// standard error. The sink receives the whole line with its time prefix,
// under the logger's lock: it must not log, and a lock it takes comes after
// the logger's in every lock order.
void SetLogSink(std::function<void(std::string_view line)> sink);

}  // namespace brm

#endif  // BRM_BASE_LOG_H_
