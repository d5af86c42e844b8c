// Message digests over OpenSSL's EVP interface: SHA-256 (downloads checked
// against the catalogue, imported books' names, model-server blobs) and
// MD5 (the checksum at the end of a ZIM archive).
//
// A Sha256 or Md5 is a running digest: Update() feeds it, Sum() and Hex()
// give the digest of the data so far and leave the state as it was, so a
// download can be checked at any point and go on. The one-shot helpers hash
// one run of bytes.
//
//   Sha256 hash;
//   hash.Update(chunk);  // as often as the data comes
//   BRM_ASSIGN_OR_RETURN(std::string got, hash.Hex());  // 64 hex digits
//
// The crypto library can refuse an algorithm (a system in FIPS mode has no
// MD5): the refusal sticks to the running digest and comes back from Sum()
// and Hex() as "<name> digest is not available", so no caller mistakes a
// digest that was never made for a checksum.
//
// A running digest belongs to one task; it is not thread-safe. The one-shot
// helpers may be called from any thread.
#ifndef BRM_BASE_DIGEST_H_
#define BRM_BASE_DIGEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm {

class Digest {
 public:
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void Update(std::string_view data);
  // Starts again from no data (and forgets an earlier refusal).
  void Reset();
  // The digest of the data so far as raw bytes.
  Result<std::string> Sum() const;
  // The same as lower-case hexadecimal digits.
  Result<std::string> Hex() const;

 protected:
  enum class Algorithm { kSha256, kMd5 };
  explicit Digest(Algorithm algorithm);

 private:
  struct Ctx;
  Error Unavailable() const;

  Algorithm algorithm_;
  std::unique_ptr<Ctx> ctx_;
  bool failed_ = false;  // the library refused a step since the last Reset
};

class Sha256 : public Digest {
 public:
  static constexpr size_t kSize = 32;
  Sha256() : Digest(Algorithm::kSha256) {}
};

class Md5 : public Digest {
 public:
  static constexpr size_t kSize = 16;
  Md5() : Digest(Algorithm::kMd5) {}
};

// The SHA-256 of data, as bytes and as 64 lower-case hexadecimal digits.
Result<std::array<uint8_t, Sha256::kSize>> Sha256Sum(std::string_view data);
Result<std::string> Sha256Hex(std::string_view data);
// The MD5 of data as bytes.
Result<std::string> Md5Sum(std::string_view data);

}  // namespace brm

#endif  // BRM_BASE_DIGEST_H_
