#include "base/digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "base/strings.h"

namespace brm {

struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

void Must(int ok) {
  if (ok != 1) throw std::runtime_error("digest unavailable");
}

const EVP_MD* Md(bool sha256) { return sha256 ? EVP_sha256() : EVP_md5(); }

template <size_t N>
std::array<uint8_t, N> ToArray(const std::string& sum) {
  std::array<uint8_t, N> out{};
  if (sum.size() != N) throw std::runtime_error("digest of unexpected size");
  std::memcpy(out.data(), sum.data(), N);
  return out;
}

}  // namespace

Digest::Digest(Algorithm algorithm)
    : algorithm_(algorithm), ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr) throw std::bad_alloc();
  Reset();
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::Reset() {
  Must(EVP_DigestInit_ex(ctx_->md, Md(algorithm_ == Algorithm::kSha256),
                         nullptr));
}

void Digest::Update(std::string_view data) {
  if (!data.empty()) {
    Must(EVP_DigestUpdate(ctx_->md, data.data(), data.size()));
  }
}

std::string Digest::Sum() const {
  // Finishing a copy keeps the running state for more data.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = EVP_MD_CTX_copy_ex(copy, ctx_->md);
  if (ok == 1) ok = EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  Must(ok);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Digest::Hex() const { return HexEncode(Sum()); }

std::array<uint8_t, Sha256::kSize> Sha256Sum(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return ToArray<Sha256::kSize>(h.Sum());
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Hex();
}

std::array<uint8_t, Md5::kSize> Md5Sum(std::string_view data) {
  Md5 h;
  h.Update(data);
  return ToArray<Md5::kSize>(h.Sum());
}

}  // namespace brm
