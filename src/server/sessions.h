// The LAN login's memory: which session cookies are valid, and which client
// addresses are locked out after wrong passwords.
//
// A session token is 32 random bytes as 64 lower-case hexadecimal digits.
// Only its SHA-256 (`TokenHash`) is kept, with the session's expiry 12 hours
// after the login (no renewal by use), so a copy of the store's memory
// gives no cookie. Five wrong passwords from one address lock that address
// for 60 s; a success clears its count. Everything lives in memory, so a
// restart ends every session and every lock.
//
// Thread safety: every method may be called from any thread; one mutex
// guards both maps, held only for the map work (never while a password is
// hashed) and never together with another lock of the web server.
#ifndef BRM_SERVER_SESSIONS_H_
#define BRM_SERVER_SESSIONS_H_

#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "base/time.h"
#include "httpserver/request.h"

namespace brm::server {

// The session cookie's name.
inline constexpr char kSessionCookie[] = "brindlemarsh_session";

class Sessions {
 public:
  // clock gives "now"; it must outlive the store.
  explicit Sessions(const Clock& clock = SystemClock()) : clock_(clock) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // A new session token, valid for 12 hours. Sessions that have expired are
  // dropped first.
  std::string Create() EXCLUDES(mu_);

  // True iff the request's first session cookie is exactly 64 characters
  // long and its hash names a session that has not expired. Removes
  // nothing.
  bool Valid(const httpserver::Request& r) const EXCLUDES(mu_);
  bool ValidToken(std::string_view token) const EXCLUDES(mu_);

  // Ends the session of the request's cookie (whatever its length).
  void End(const httpserver::Request& r) EXCLUDES(mu_);

  // False while the address is locked out.
  bool Allow(const std::string& address) const EXCLUDES(mu_);
  // Starts checking a password from address: false while the address is
  // locked out, or while the passwords from it already being checked could
  // lock it, so attempts sent all at once count as they would one after
  // another. After true, Fail or Succeed ends the attempt.
  bool BeginAttempt(const std::string& address) EXCLUDES(mu_);
  // Records a wrong password from address; the fifth in a row locks it for
  // 60 s and starts the count again. Records whose last failure is more
  // than an hour old and whose lock has ended are dropped first.
  void Fail(const std::string& address) EXCLUDES(mu_);
  // Clears the address's record after a right password.
  void Succeed(const std::string& address) EXCLUDES(mu_);

 private:
  struct Failure {
    int n = 0;         // wrong passwords since the last lock or success
    Time until;        // locked until then (zero: never locked)
    Time last;         // the last wrong password
    int checking = 0;  // passwords of BeginAttempt still being checked
  };

  const Clock& clock_;
  mutable Mutex mu_;
  // Expiry by token hash.
  std::map<std::string, Time, std::less<>> by_hash_ GUARDED_BY(mu_);
  // Failed logins by client address.
  std::map<std::string, Failure> failures_ GUARDED_BY(mu_);
};

// The SHA-256 of token as 64 lower-case hexadecimal digits.
std::string TokenHash(std::string_view token);

// The client's address for the lockout: the connection's IP address, never
// a forwarding header (which any client may send).
std::string ClientIP(const httpserver::Request& r);

}  // namespace brm::server

#endif  // BRM_SERVER_SESSIONS_H_
