/*
 * Covers password records from both ends: a round trip through HashPassword, a fixed vector
 * checked independently of it, and a list of damaged records. Most cases use 100000 iterations,
 * the lowest count accepted, which keeps the repeated derivations as short as the rules allow.
 */
#include "config/password.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace brm::config {
namespace {

constexpr char kKey[] = "A5Si7eMyyaE+uC6bJGMWBMMd+Xi04vD70sVJlE+deaU";
// One digit shorter than kKey: 43 digits decode to 32 bytes and 42 to 31, so this is valid Base64
// that only the length check can refuse.
constexpr char kKey31[] = "A5Si7eMyyaE+uC6bJGMWBMMd+Xi04vD70sVJlE+deQ";

std::string Record(int iterations, std::string_view salt_b64,
                   std::string_view key_b64) {
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" +
         std::string(salt_b64) + "$" + std::string(key_b64);
}

TEST(PasswordTest, HashThenCheck) {
  Result<std::string> a = HashPassword("correct horse");
  Result<std::string> b = HashPassword("correct horse");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);  // fresh salt each time
  std::vector<std::string> parts = Split(*a, "$");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "pbkdf2-sha256");
  EXPECT_EQ(parts[1], "600000");
  // Unpadded lengths: 16 salt bytes take 22 digits and 32 key bytes take 43.
  EXPECT_EQ(parts[2].size(), 22u);
  EXPECT_EQ(parts[3].size(), 43u);
  EXPECT_EQ(parts[3].find('='), std::string::npos);

  EXPECT_TRUE(CheckPassword(*a, "correct horse"));
  EXPECT_TRUE(CheckPassword(*b, "correct horse"));
  // A trailing space counts, so the password is not trimmed.
  EXPECT_FALSE(CheckPassword(*a, "correct horse "));
  EXPECT_FALSE(CheckPassword(*a, ""));
}

TEST(PasswordTest, KnownVector) {
  // PBKDF2-HMAC-SHA256("password", "salt", 100000 iterations, 32 bytes), as
  // `openssl kdf` computes it; "salt" is "c2FsdA" in unpadded Base64.
  EXPECT_TRUE(CheckPassword(Record(100000, "c2FsdA", kKey), "password"));
  EXPECT_FALSE(CheckPassword(Record(100000, "c2FsdA", kKey), "Password"));
  // The count takes part in the derivation, so one more iteration gives a different key.
  EXPECT_FALSE(CheckPassword(Record(100001, "c2FsdA", kKey), "password"));
  // Line breaks inside the Base64 are skipped, as common decoders do.
  std::string wrapped(kKey);
  wrapped.insert(20, "\r\n");
  EXPECT_TRUE(CheckPassword(Record(100000, "c2FsdA", wrapped), "password"));
}

TEST(PasswordTest, MalformedRecordsNeverMatch) {
  const std::string good = Record(100000, "c2FsdA", kKey);
  std::string url_safe(kKey);
  // kKey contains '+', so the result really differs and holds '-', which the standard alphabet
  // lacks.
  for (char& c : url_safe) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  // The counts 99999 and 10000001 lie just outside the accepted range.
  const std::string records[] = {
      "",
      "pbkdf2-sha256$100000$c2FsdA",
      good + "$",
      "pbkdf2-sha1$100000$c2FsdA$" + std::string(kKey),
      Record(99999, "c2FsdA", kKey),
      Record(10000001, "c2FsdA", kKey),
      "pbkdf2-sha256$1e5$c2FsdA$" + std::string(kKey),
      "pbkdf2-sha256$ 100000$c2FsdA$" + std::string(kKey),
      good + "=",                                            // padded key
      "pbkdf2-sha256$100000$c2FsdA==$" + std::string(kKey),  // padded salt
      "pbkdf2-sha256$100000$c2FsdA$" + url_safe,
      Record(100000, "c2FsdA", kKey31),                      // a 31-byte key
      Record(100000, "c2FsdA", std::string(kKey) + "AAAA"),  // 35 bytes
  };
  for (const std::string& r : records) {
    EXPECT_FALSE(CheckPassword(r, "password")) << r;
  }
  // The control: the undamaged record matches, so each refusal above comes from the damage.
  EXPECT_TRUE(CheckPassword(good, "password"));
}

}  // namespace
}  // namespace brm::config
