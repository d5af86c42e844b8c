/*
 * Hashes bytes through an OpenSSL context and reads each result from a copy, so the running hash
 * can go on. Reset starts the algorithm and Update feeds it; both record failure in one flag,
 * which Sum turns into an error. The one-shot helpers run a fresh digest through the same path.
 */
#include "base/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "base/strings.h"

namespace brm {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  // md is still null here when the constructor's allocation fails; EVP_MD_CTX_free accepts null.
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Digest::Digest(Algorithm algorithm)
    : algorithm_(algorithm), ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr) throw std::bad_alloc();
  Reset();
}

// Defaulted where Ctx is complete, which unique_ptr needs to delete it. A moved-from digest has no
// context and must be assigned to before use.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

Error Digest::Unavailable() const {
  return Error(algorithm_ == Algorithm::kSha256
                   ? "SHA-256 digest is not available"
                   : "MD5 digest is not available");
}

void Digest::Reset() {
  const EVP_MD* md =
      algorithm_ == Algorithm::kSha256 ? EVP_sha256() : EVP_md5();
  failed_ = EVP_DigestInit_ex(ctx_->md, md, nullptr) != 1;
}

void Digest::Update(std::string_view data) {
  // After a failure no update may run: a later success would overwrite the flag and hide the gap.
  if (failed_ || data.empty()) return;
  failed_ = EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1;
}

Result<std::string> Digest::Sum() const {
  if (failed_) return Unavailable();
  // Finishing a copy keeps the running state for more data.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = EVP_MD_CTX_copy_ex(copy, ctx_->md);
  if (ok == 1) ok = EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  if (ok != 1) return Unavailable();
  return std::string(reinterpret_cast<const char*>(digest), len);
}

Result<std::string> Digest::Hex() const {
  BRM_ASSIGN_OR_RETURN(std::string sum, Sum());
  return HexEncode(sum);
}

Result<std::array<uint8_t, Sha256::kSize>> Sha256Sum(std::string_view data) {
  Sha256 h;
  h.Update(data);
  BRM_ASSIGN_OR_RETURN(std::string sum, h.Sum());
  std::array<uint8_t, Sha256::kSize> out{};
  // Relies on a successful SHA-256 Sum holding exactly 32 bytes, the size of out.
  std::memcpy(out.data(), sum.data(), out.size());
  return out;
}

Result<std::string> Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Hex();
}

Result<std::string> Md5Sum(std::string_view data) {
  Md5 h;
  h.Update(data);
  return h.Sum();
}

}  // namespace brm
