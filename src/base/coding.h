// Numbers in the byte layouts of stored files: fixed-width little-endian
// integers and unsigned varints (seven bits a byte, the lowest group first,
// the high bit set on every byte but the last).
//
// The readers take from the front of a span and advance it, and fail on
// short input instead of reading past it, so a decoder of outside data
// never needs a length check of its own before each field:
//
//   std::string_view in = header_bytes;
//   BRM_ASSIGN_OR_RETURN(uint32_t magic, GetU32(&in));
//   BRM_ASSIGN_OR_RETURN(uint64_t count, GetVarint(&in));
//
// Load*/Store* work on a position the caller has already checked; Append*
// build an encoding. Pure functions, safe from any thread.
#ifndef BRM_BASE_CODING_H_
#define BRM_BASE_CODING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm {

// "varint overflows 64 bits": a varint whose value needs more than 64 bits.
extern const Error ErrVarintOverflow;

// The little-endian integer at p. REQUIRES: p points at enough bytes.
inline uint16_t LoadU16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t LoadU64(const char* p) {
  return static_cast<uint64_t>(LoadU32(p)) |
         (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

// Writes v little-endian at p. REQUIRES: p points at enough bytes.
inline void StoreU16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline void StoreU32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void StoreU64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends v to out.
void AppendU16(std::string* out, uint16_t v);
void AppendU32(std::string* out, uint32_t v);
void AppendU64(std::string* out, uint64_t v);
void AppendVarint(std::string* out, uint64_t v);

// Take a value from the front of *in and advance it past the value. Input
// that ends first fails with ErrUnexpectedEOF; on any failure *in is left
// as it was.
Result<uint8_t> GetU8(std::string_view* in);
Result<uint16_t> GetU16(std::string_view* in);
Result<uint32_t> GetU32(std::string_view* in);
Result<uint64_t> GetU64(std::string_view* in);
// The next n bytes, as a view into the same storage.
Result<std::string_view> GetBytes(std::string_view* in, size_t n);
// A varint of at most ten bytes; a value past 64 bits fails with
// ErrVarintOverflow.
Result<uint64_t> GetVarint(std::string_view* in);

}  // namespace brm

#endif  // BRM_BASE_CODING_H_
