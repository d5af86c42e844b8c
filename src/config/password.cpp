/*
 * Creates and verifies self-describing password records. Hashing draws a salt, derives a key and
 * writes both with the iteration count into one string; checking splits that string, validates
 * each part and repeats the derivation with the stored salt and count. The count is therefore read
 * from the record, so records made with another count inside the limits still verify after the
 * default changes.
 */
#include "config/password.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/strings.h"

namespace brm::config {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kIterations = 600000;
// These limits apply to records being checked. kIterations must stay between them, or new records
// would be refused by CheckPassword.
constexpr int kMinIterations = 100000;
constexpr int kMaxIterations = 10000000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Raw(std::string_view bytes) {
  std::string out;
  // The exact output length, rounded up: 16 bytes give 66 / 3 = 22 digits and 32 bytes give 130 /
  // 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                 (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte becomes two digits and two become three, with the unused low bits zero.
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

// Standard Base64 without padding. Line breaks are skipped, as the common
// decoders do; "=" and every other character outside the alphabet refuse.
std::optional<std::string> UnBase64Raw(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    // strchr also finds the terminating NUL of the alphabet, so a NUL in the input would pass as
    // digit 64 without this test.
    const char* p = c == '\0' ? nullptr : std::strchr(kAlphabet, c);
    if (p == nullptr) return std::nullopt;
    // Old bits may fall off the top of acc harmlessly: at most 12 of the low bits are still
    // pending at this point.
    acc = (acc << 6) | static_cast<uint32_t>(p - kAlphabet);
    bits += 6;
    ++digits;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // One digit alone cannot carry a byte.
  if (digits % 4 == 1) return std::nullopt;
  return out;
}

std::optional<std::array<unsigned char, kKeyBytes>> Derive(
    std::string_view password, std::string_view salt, int iterations) {
  std::array<unsigned char, kKeyBytes> key{};
  int ok =
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key.size()), key.data());
  // OpenSSL returns 1 for success here.
  if (ok != 1) return std::nullopt;
  return key;
}

std::string OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  return Sprintf("%s: %s", what, buf);
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()),
                 static_cast<int>(salt.size())) != 1) {
    return Error(OpenSSLError("random source"));
  }
  auto key = Derive(password, salt, kIterations);
  if (!key) return Error(OpenSSLError("pbkdf2"));
  std::string key_bytes(reinterpret_cast<const char*>(key->data()),
                        key->size());
  // Must come after the copy above, as it overwrites the array. OPENSSL_cleanse is not optimised
  // away as a plain memset could be.
  OPENSSL_cleanse(key->data(), key->size());
  return Sprintf("%s$%d$%s$%s", kScheme, kIterations, Base64Raw(salt),
                 Base64Raw(key_bytes));
}

bool CheckPassword(std::string_view record, std::string_view password) {
  std::vector<std::string> parts = Split(record, "$");
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  std::optional<int64_t> iterations = ParseInt(parts[1], 10);
  // Checked before deriving, which bounds the work a record can demand and keeps the later cast to
  // int in range.
  if (!iterations || *iterations < kMinIterations ||
      *iterations > kMaxIterations) {
    return false;
  }
  std::optional<std::string> salt = UnBase64Raw(parts[2]);
  std::optional<std::string> want = UnBase64Raw(parts[3]);
  // The comparison below reads kKeyBytes from both buffers, so a shorter key must be refused
  // first. The salt may have any length.
  if (!salt || !want || want->size() != kKeyBytes) return false;
  auto got = Derive(password, *salt, static_cast<int>(*iterations));
  if (!got) return false;
  // The result is saved before the derived key is wiped.
  bool match = CRYPTO_memcmp(got->data(), want->data(), kKeyBytes) == 0;
  OPENSSL_cleanse(got->data(), got->size());
  return match;
}

}  // namespace brm::config
