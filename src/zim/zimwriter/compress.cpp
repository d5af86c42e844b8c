/*
 * Compresses one whole buffer per call, as Zstandard or xz. Both functions first allocate the
 * library's worst-case size, then cut the string to the bytes really written; a library failure
 * comes back as an Error.
 */
#include "zim/zimwriter/compress.h"

#include <lzma.h>
#include <zstd.h>

#include "base/format.h"

namespace brm::zimwriter {

Result<std::string> ZstdCompress(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(),
                           ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(n)) {
    return Error(Sprintf("zstd: %s", ZSTD_getErrorName(n)));
  }
  out.resize(n);
  return out;
}

Result<std::string> XzCompress(std::string_view in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  // The encoder advances pos by what it writes, so it starts at 0.
  size_t pos = 0;
  lzma_ret r = lzma_easy_buffer_encode(
      LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64, nullptr,
      reinterpret_cast<const uint8_t*>(in.data()), in.size(),
      reinterpret_cast<uint8_t*>(out.data()), &pos, out.size());
  if (r != LZMA_OK) return Errorf("xz: compression failed (code %d)", int(r));
  out.resize(pos);
  return out;
}

}  // namespace brm::zimwriter
