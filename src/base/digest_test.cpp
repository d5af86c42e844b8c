#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"

namespace brm {
namespace {

std::string Hex(const auto& bytes) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                    bytes.size()));
}

// Published test vectors of both algorithms.
TEST(DigestTest, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(Sha256Sum("abc")), Sha256Hex("abc"));
  EXPECT_EQ(Hex(Md5Sum("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5Sum("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(DigestTest, RunningDigestKeepsItsStateAcrossReadsAndResets) {
  const std::string text =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 h;
  h.Update(text.substr(0, 10));
  // Asking for the digest midway leaves the running state as it was.
  EXPECT_EQ(h.Hex(), Sha256Hex(text.substr(0, 10)));
  h.Update("");
  h.Update(text.substr(10));
  EXPECT_EQ(h.Hex(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(h.Sum().size(), Sha256::kSize);
  h.Reset();
  EXPECT_EQ(h.Hex(), Sha256Hex(""));

  Md5 m;
  m.Update("a");
  m.Update("bc");
  EXPECT_EQ(m.Hex(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
}  // namespace brm
