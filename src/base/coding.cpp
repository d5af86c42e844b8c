/*
 * Encodes integers by appending bytes to a string and decodes them by taking bytes from the front
 * of a view. The fixed-width readers all go through GetBytes, which checks the length and advances
 * the view, so the load that follows has enough bytes. GetVarint does its own checking byte by
 * byte and advances only once the value is complete.
 */
#include "base/coding.h"

namespace brm {

const Error ErrVarintOverflow = Error::Sentinel("varint overflows 64 bits");

namespace {

template <typename T>
void AppendLE(std::string* out, T v) {
  // Shifting the value instead of copying its memory gives the same bytes on a machine of any byte
  // order.
  for (size_t i = 0; i < sizeof(T); ++i) {
    out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

}  // namespace

void AppendU16(std::string* out, uint16_t v) { AppendLE(out, v); }
void AppendU32(std::string* out, uint32_t v) { AppendLE(out, v); }
void AppendU64(std::string* out, uint64_t v) { AppendLE(out, v); }

void AppendVarint(std::string* out, uint64_t v) {
  // For example, 300 is written as 0xAC 0x02: the low seven bits, 0x2C, with the high bit set,
  // then 300 >> 7 = 2.
  while (v >= 0x80) {
    out->push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

Result<std::string_view> GetBytes(std::string_view* in, size_t n) {
  if (in->size() < n) return ErrUnexpectedEOF;
  std::string_view taken = in->substr(0, n);
  in->remove_prefix(n);
  return taken;
}

Result<uint8_t> GetU8(std::string_view* in) {
  BRM_ASSIGN_OR_RETURN(std::string_view b, GetBytes(in, 1));
  return static_cast<uint8_t>(b[0]);
}

Result<uint16_t> GetU16(std::string_view* in) {
  BRM_ASSIGN_OR_RETURN(std::string_view b, GetBytes(in, 2));
  return LoadU16(b.data());
}

Result<uint32_t> GetU32(std::string_view* in) {
  BRM_ASSIGN_OR_RETURN(std::string_view b, GetBytes(in, 4));
  return LoadU32(b.data());
}

Result<uint64_t> GetU64(std::string_view* in) {
  BRM_ASSIGN_OR_RETURN(std::string_view b, GetBytes(in, 8));
  return LoadU64(b.data());
}

Result<uint64_t> GetVarint(std::string_view* in) {
  uint64_t v = 0;
  for (size_t i = 0, shift = 0; shift < 64; ++i, shift += 7) {
    if (i >= in->size()) return ErrUnexpectedEOF;
    // Through a signed char, a byte of 0x80 or more would be negative and pass the c < 0x80 test
    // below.
    const auto c = static_cast<unsigned char>((*in)[i]);
    // The tenth byte holds bit 63 alone.
    if (shift == 63 && c > 1) return ErrVarintOverflow;
    v |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) {
      in->remove_prefix(i + 1);
      return v;
    }
  }
  return ErrVarintOverflow;
}

}  // namespace brm
