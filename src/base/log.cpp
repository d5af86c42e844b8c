#include "base/log.h"

#include <unistd.h>

#include "base/mutex.h"
#include "base/time.h"
#include "base/utf8.h"

namespace brm {

namespace {

// Where lines go. Never destroyed, so threads still logging while the
// process exits find it intact.
struct Output {
  static Output& Get() {
    static Output* out = new Output();
    return *out;
  }
  // Held while a line is written, so lines never interleave.
  Mutex mu;
  std::function<void(std::string_view)> sink GUARDED_BY(mu);
};

}  // namespace

void LogLine(std::string_view message) {
  std::string line = Time::Now().LocalClock();
  line.push_back(' ');
  // Messages carry names from outside (file names, archive titles): no
  // control character of theirs may reach the terminal, and one message
  // stays one line.
  std::string_view rest = message;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  while (!rest.empty()) {
    utf8::Decoded d = utf8::DecodeRune(rest);
    if (d.rune == utf8::kRuneError && d.size == 1) {
      utf8::AppendRune(line, utf8::kRuneError);
    } else if (utf8::IsControl(d.rune)) {
      if (d.rune == '\n' || d.rune == '\t') line.push_back(' ');
    } else {
      line.append(rest.substr(0, d.size));
    }
    rest.remove_prefix(d.size);
  }
  line.push_back('\n');
  Output& o = Output::Get();
  MutexLock lock(&o.mu);
  if (o.sink) {
    o.sink(line);
    return;
  }
  std::string_view out = line;
  while (!out.empty()) {
    ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
    if (n <= 0) break;
    out.remove_prefix(static_cast<size_t>(n));
  }
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  Output& o = Output::Get();
  MutexLock lock(&o.mu);
  o.sink = std::move(sink);
}

}  // namespace brm
