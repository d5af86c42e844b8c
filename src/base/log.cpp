#include "base/log.h"

#include <unistd.h>

#include <mutex>

#include "base/time.h"

namespace brm {

namespace {
std::mutex& LogMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::function<void(std::string_view)>& Sink() {
  static auto* sink = new std::function<void(std::string_view)>();
  return *sink;
}
}  // namespace

void LogLine(std::string_view message) {
  std::string line = Time::Now().LocalClock();
  line.push_back(' ');
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(LogMu());
  if (Sink()) {
    Sink()(line);
    return;
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> lock(LogMu());
  Sink() = std::move(sink);
}

}  // namespace brm
