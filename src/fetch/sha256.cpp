#include "fetch/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/strings.h"

namespace brm::fetch {

struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {

// Allocation failure or a missing SHA-256 in the crypto library is not a
// condition the program can go on from.
void Must(int ok) {
  if (ok != 1) throw std::runtime_error("fetch: SHA-256 unavailable");
}

}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr) throw std::bad_alloc();
  Reset();
}

Sha256::~Sha256() = default;

void Sha256::Reset() {
  Must(EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr));
}

void Sha256::Update(std::string_view data) {
  if (!data.empty()) {
    Must(EVP_DigestUpdate(ctx_->md, data.data(), data.size()));
  }
}

std::string Sha256::Hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  int ok = EVP_MD_CTX_copy_ex(copy, ctx_->md);
  if (ok == 1) ok = EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  Must(ok);
  return HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace brm::fetch
