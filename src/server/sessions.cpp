/*
 * Keeps login sessions and failed logins in two maps that are cleaned without a timer. Create
 * sweeps out expired sessions and Fail sweeps out stale failure records; the checks compare times
 * themselves, so an entry that outlived its time but was not yet swept has no effect.
 */
#include "server/sessions.h"

#include <chrono>

#include "base/digest.h"
#include "base/random.h"

namespace brm::server {

namespace {

constexpr auto kSessionLife = std::chrono::hours(12);
constexpr auto kLockTime = std::chrono::seconds(60);
constexpr auto kFailureMemory = std::chrono::hours(1);
constexpr int kFailuresToLock = 5;
constexpr size_t kTokenLength = 64;

}  // namespace

std::string TokenHash(std::string_view token) {
  // SHA-256 is always available from the crypto library this program is
  // built with; a refusal would be a broken installation.
  return Sha256Hex(token).value();
}

std::string ClientIP(const httpserver::Request& r) {
  if (!r.remote_ip().empty()) return r.remote_ip();
  return r.RemoteAddr();
}

std::string Sessions::Create() {
  std::string token = RandomHex(32);
  std::string hash = TokenHash(token);
  Time now = clock_.Now();
  MutexLock lock(&mu_);
  for (auto it = by_hash_.begin(); it != by_hash_.end();) {
    it = it->second <= now ? by_hash_.erase(it) : std::next(it);
  }
  by_hash_[hash] = now.Add(kSessionLife);
  return token;
}

bool Sessions::ValidToken(std::string_view token) const {
  // Checked before hashing, so an oversized cookie costs no SHA-256 run.
  if (token.size() != kTokenLength) return false;
  std::string hash = TokenHash(token);
  Time now = clock_.Now();
  MutexLock lock(&mu_);
  auto it = by_hash_.find(hash);
  // The comparison is strict: at exactly 12 hours the token is refused.
  return it != by_hash_.end() && now < it->second;
}

bool Sessions::Valid(const httpserver::Request& r) const {
  auto token = r.Cookie(kSessionCookie);
  return token.has_value() && ValidToken(*token);
}

void Sessions::End(const httpserver::Request& r) {
  auto token = r.Cookie(kSessionCookie);
  if (!token) return;
  std::string hash = TokenHash(*token);
  MutexLock lock(&mu_);
  by_hash_.erase(hash);
}

bool Sessions::Allow(const std::string& address) const {
  Time now = clock_.Now();
  MutexLock lock(&mu_);
  auto it = failures_.find(address);
  return it == failures_.end() || !(now < it->second.until);
}

bool Sessions::BeginAttempt(const std::string& address) {
  Time now = clock_.Now();
  MutexLock lock(&mu_);
  Failure& f = failures_[address];
  // Running checks count as if they had failed. With one known failure and four checks running, 1
  // + 4 reaches 5 and a further attempt is refused.
  if (now < f.until || f.n + f.checking >= kFailuresToLock) return false;
  ++f.checking;
  return true;
}

void Sessions::Fail(const std::string& address) {
  Time now = clock_.Now();
  MutexLock lock(&mu_);
  for (auto it = failures_.begin(); it != failures_.end();) {
    const Failure& f = it->second;
    // A record with a check still running is kept, or its count of running checks would be lost.
    bool stale =
        now.Sub(f.last) > kFailureMemory && !(now < f.until) && f.checking == 0;
    it = stale ? failures_.erase(it) : std::next(it);
  }
  Failure& f = failures_[address];
  // The count may already be 0, when Succeed erased the record during this check or Fail came
  // without BeginAttempt; it must not go negative.
  if (f.checking > 0) --f.checking;
  f.last = now;
  if (++f.n >= kFailuresToLock) {
    f.n = 0;
    f.until = now.Add(kLockTime);
  }
}

void Sessions::Succeed(const std::string& address) {
  MutexLock lock(&mu_);
  failures_.erase(address);
}

}  // namespace brm::server
