/*
 * Draws bytes from OpenSSL's RAND_bytes, raw or as hexadecimal text, and aborts when the generator
 * fails, so the zero-filled buffer is never returned as random.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"

namespace brm {

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                          static_cast<int>(n)) != 1) {
    std::fputs("brindlemarsh: no secure random source\n", stderr);
    std::abort();
  }
  return out;
}

std::string RandomHex(size_t n) { return HexEncode(RandomBytes(n)); }

}  // namespace brm
