#include "base/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "base/strings.h"

namespace brm {
namespace {

// Published test vectors of both algorithms.
TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(*Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::array<uint8_t, Sha256::kSize> sum = *Sha256Sum("abc");
  EXPECT_EQ(HexEncode(std::string_view(
                reinterpret_cast<const char*>(sum.data()), sum.size())),
            *Sha256Hex("abc"));
  EXPECT_EQ(HexEncode(*Md5Sum("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexEncode(*Md5Sum("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestTest, RunningDigestKeepsItsStateAcrossReadsAndResets) {
  const std::string text =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 h;
  h.Update(text.substr(0, 10));
  // Asking for the digest midway leaves the running state as it was.
  EXPECT_EQ(*h.Hex(), *Sha256Hex(text.substr(0, 10)));
  h.Update("");
  h.Update(text.substr(10));
  EXPECT_EQ(*h.Hex(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(h.Sum()->size(), Sha256::kSize);
  h.Reset();
  EXPECT_EQ(*h.Hex(), *Sha256Hex(""));

  Md5 m;
  m.Update("a");
  m.Update("bc");
  EXPECT_EQ(*m.Hex(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestTest, ARefusedAlgorithmIsAnErrorNotADigest) {
  // Asking for FIPS-only algorithms with no FIPS provider loaded makes the
  // library refuse every digest, as a locked-down system may.
  ASSERT_EQ(EVP_set_default_properties(nullptr, "fips=yes"), 1);
  Md5 m;
  m.Update("abc");
  Result<std::string> refused = m.Hex();
  Result<std::string> one_shot = Sha256Hex("abc");
  ASSERT_EQ(EVP_set_default_properties(nullptr, ""), 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "MD5 digest is not available");
  ASSERT_FALSE(one_shot.ok());
  EXPECT_EQ(one_shot.error().text(), "SHA-256 digest is not available");
  // The refusal sticks until the digest starts again.
  m.Update("more");
  EXPECT_FALSE(m.Sum().ok());
  m.Reset();
  m.Update("abc");
  EXPECT_EQ(*m.Hex(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace brm
