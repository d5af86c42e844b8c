/*
 * Keeps status, fields and body in memory; Write() and Flush() both go through FixHead(), which
 * copies the fields once.
 */
#include "httpserver/testing/recorder.h"

namespace brm::httpserver::testing {
namespace {

bool BodyAllowed(int status) {
  return !(status / 100 == 1 || status == 204 || status == 304);
}

}  // namespace

void Recorder::WriteHeader(int status) {
  if (head_sent_ || status_set_) return;
  status_ = status;
  status_set_ = true;
}

void Recorder::FixHead() {
  if (head_sent_) return;
  head_sent_ = true;
  sent_headers_ = headers_;
}

Result<void> Recorder::Write(std::string_view data) {
  // Failed writes count too. With FailWritesFrom(2) writes 0 and 1 succeed, and from then on both
  // Write() and Flush() fail.
  int n = writes_++;
  if (fail_from_ >= 0 && n >= fail_from_) return ErrClientGone;
  FixHead();
  if (!BodyAllowed(status_)) return ErrBodyNotAllowed;
  if (!head_only_) body_.append(data);
  return Ok();
}

Result<void> Recorder::Flush() {
  FixHead();
  ++flushes_;
  if (fail_from_ >= 0 && writes_ >= fail_from_) return ErrClientGone;
  return Ok();
}

}  // namespace brm::httpserver::testing
