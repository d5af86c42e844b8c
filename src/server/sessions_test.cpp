#include "server/sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brm::server {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

class FakeClock : public Clock {
 public:
  Time Now() const override { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ = now_.Add(d); }

 private:
  Time now_ = Time::FromUnix(1700000000);
};

httpserver::Request WithCookie(const std::string& value) {
  auto r = httpserver::Request::New(
      "GET", "/",
      {{"Host", "x"}, {"Cookie", std::string(kSessionCookie) + "=" + value}});
  EXPECT_TRUE(r.ok());
  return *r;
}

TEST(SessionsTest, TokenLivesTwelveHoursWhateverItsUse) {
  FakeClock clock;
  Sessions s(clock);
  std::string token = s.Create();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(s.Valid(WithCookie(token)));
  for (int i = 0; i < 11; ++i) {
    clock.Advance(hours(1));
    EXPECT_TRUE(s.Valid(WithCookie(token))) << i;
  }
  clock.Advance(minutes(59) + seconds(59));
  EXPECT_TRUE(s.ValidToken(token));
  clock.Advance(seconds(1));
  EXPECT_FALSE(s.ValidToken(token));
}

TEST(SessionsTest, OnlyExactTokensOfLiveSessionsAreValid) {
  FakeClock clock;
  Sessions s(clock);
  std::string token = s.Create();
  std::string other = s.Create();
  EXPECT_NE(token, other);
  EXPECT_FALSE(s.ValidToken(token.substr(0, 63)));
  EXPECT_FALSE(s.ValidToken(token + "0"));
  EXPECT_FALSE(s.ValidToken(std::string(64, '0')));
  EXPECT_FALSE(s.ValidToken(""));
  // The store keeps hashes: a stored hash is no token.
  EXPECT_FALSE(s.ValidToken(TokenHash(token)));
  auto no_cookie = httpserver::Request::New("GET", "/", {{"Host", "x"}});
  EXPECT_FALSE(s.Valid(*no_cookie));
  // Logout ends that session only; the old cookie stays refused.
  s.End(WithCookie(token));
  EXPECT_FALSE(s.Valid(WithCookie(token)));
  EXPECT_TRUE(s.Valid(WithCookie(other)));
}

TEST(SessionsTest, TokenHashIsSHA256Hex) {
  EXPECT_EQ(TokenHash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SessionsTest, FiveWrongPasswordsLockTheAddressForAMinute) {
  FakeClock clock;
  Sessions s(clock);
  const std::string a = "192.168.1.20";
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(s.Allow(a)) << i;
    s.Fail(a);
  }
  EXPECT_FALSE(s.Allow(a));
  EXPECT_TRUE(s.Allow("192.168.1.21"));  // other addresses are not locked
  clock.Advance(seconds(59));
  EXPECT_FALSE(s.Allow(a));
  clock.Advance(seconds(1));
  EXPECT_TRUE(s.Allow(a));
  // The count started again at the lock: four more do not lock, a fifth
  // does.
  for (int i = 0; i < 4; ++i) s.Fail(a);
  EXPECT_TRUE(s.Allow(a));
  s.Fail(a);
  EXPECT_FALSE(s.Allow(a));
}

TEST(SessionsTest, ASuccessClearsTheCount) {
  FakeClock clock;
  Sessions s(clock);
  const std::string a = "10.0.0.7";
  for (int i = 0; i < 4; ++i) s.Fail(a);
  s.Succeed(a);
  for (int i = 0; i < 4; ++i) s.Fail(a);
  EXPECT_TRUE(s.Allow(a));
}

TEST(SessionsTest, AttemptsAtOnceCountAsOneAfterAnother) {
  FakeClock clock;
  Sessions s(clock);
  const std::string a = "10.0.0.7";
  s.Fail(a);
  // One wrong password is known; four more checks may run at once, a
  // fifth must wait for them.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.BeginAttempt(a)) << i;
  EXPECT_FALSE(s.BeginAttempt(a));
  EXPECT_TRUE(s.BeginAttempt("10.0.0.8"));  // other addresses go on
  s.Fail(a);
  EXPECT_FALSE(s.BeginAttempt(a));
  for (int i = 0; i < 3; ++i) s.Fail(a);
  EXPECT_FALSE(s.Allow(a));  // the five wrong ones lock the address
  clock.Advance(seconds(61));
  // A success clears the record; a check that was still running then
  // counts as one failure of a fresh record.
  ASSERT_TRUE(s.BeginAttempt(a));
  ASSERT_TRUE(s.BeginAttempt(a));
  s.Succeed(a);
  s.Fail(a);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.BeginAttempt(a)) << i;
  EXPECT_FALSE(s.BeginAttempt(a));
}

TEST(SessionsTest, OldFailuresAreForgotten) {
  FakeClock clock;
  Sessions s(clock);
  const std::string a = "10.0.0.7";
  for (int i = 0; i < 4; ++i) s.Fail(a);
  clock.Advance(hours(1) + seconds(1));
  // Another address's failure sweeps the stale record; a's next four
  // wrong passwords then start from none.
  s.Fail("10.0.0.8");
  for (int i = 0; i < 4; ++i) s.Fail(a);
  EXPECT_TRUE(s.Allow(a));
  s.Fail(a);
  EXPECT_FALSE(s.Allow(a));
}

}  // namespace
}  // namespace brm::server
