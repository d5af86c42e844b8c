// The password records of LAN mode.
//
// A record is "pbkdf2-sha256$<iterations>$<salt>$<key>": the iteration
// count in decimal, then the salt and the derived key in standard Base64
// without padding. The key is PBKDF2 with HMAC-SHA-256 over the password's
// UTF-8 bytes. Only records are ever stored, never a password. Both
// functions are thread-safe and have no side effects beyond the random
// source.
#ifndef BRM_CONFIG_PASSWORD_H_
#define BRM_CONFIG_PASSWORD_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::config {

// A new record for password: 600000 iterations, a fresh 16-byte salt from
// the system's cryptographic random source and a 32-byte key. Fails only
// when the random source or the key derivation fails.
Result<std::string> HashPassword(std::string_view password);

// True iff record is well formed (iterations from 100000 to 10000000, a
// 32-byte key) and password derives the same key; the keys are compared in
// constant time. A malformed record never matches and says nothing of why.
bool CheckPassword(std::string_view record, std::string_view password);

}  // namespace brm::config

#endif  // BRM_CONFIG_PASSWORD_H_
