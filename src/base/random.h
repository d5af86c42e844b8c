// Cryptographic randomness (OpenSSL's generator): message ids, login tokens,
// password salts. Thread-safe.
#ifndef BRM_BASE_RANDOM_H_
#define BRM_BASE_RANDOM_H_

#include <cstddef>
#include <string>

namespace brm {

// n random bytes. Aborts the process if the system has no randomness: a
// predictable token would be worse than stopping.
std::string RandomBytes(size_t n);
// 2*n lower-case hexadecimal characters from n random bytes.
std::string RandomHex(size_t n);

}  // namespace brm

#endif  // BRM_BASE_RANDOM_H_
