// A running SHA-256 over OpenSSL's EVP interface, for checking downloads
// against the digests the catalogue records. One Sha256 belongs to one
// task; it is not thread-safe.
#ifndef BRM_FETCH_SHA256_H_
#define BRM_FETCH_SHA256_H_

#include <memory>
#include <string>
#include <string_view>

namespace brm::fetch {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  // Starts again from no data.
  void Reset();
  // The digest of the data so far as 64 lower-case hexadecimal digits; the
  // running state is left as it was.
  std::string Hex() const;

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace brm::fetch

#endif  // BRM_FETCH_SHA256_H_
