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
//   hash.Update(chunk);            // as often as the data comes
//   if (hash.Hex() != want) ...    // 64 lower-case hexadecimal digits
//
// A running digest belongs to one task; it is not thread-safe. The one-shot
// helpers may be called from any thread. The crypto library failing to run
// a digest it ships is not a state the program can go on from: it throws.
#ifndef BRM_BASE_DIGEST_H_
#define BRM_BASE_DIGEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace brm {

class Digest {
 public:
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void Update(std::string_view data);
  // Starts again from no data.
  void Reset();
  // The digest of the data so far as raw bytes.
  std::string Sum() const;
  // The same as lower-case hexadecimal digits.
  std::string Hex() const;

 protected:
  enum class Algorithm { kSha256, kMd5 };
  explicit Digest(Algorithm algorithm);

 private:
  struct Ctx;
  Algorithm algorithm_;
  std::unique_ptr<Ctx> ctx_;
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
std::array<uint8_t, Sha256::kSize> Sha256Sum(std::string_view data);
std::string Sha256Hex(std::string_view data);
// The MD5 of data as bytes.
std::array<uint8_t, Md5::kSize> Md5Sum(std::string_view data);

}  // namespace brm

#endif  // BRM_BASE_DIGEST_H_
