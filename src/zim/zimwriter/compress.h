// Cluster compression for the writer (internal). Thread-safe: each call
// makes its own compressor state.
#ifndef BRM_ZIM_ZIMWRITER_COMPRESS_H_
#define BRM_ZIM_ZIMWRITER_COMPRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brm::zimwriter {

// One Zstandard frame at the encoder's default level.
Result<std::string> ZstdCompress(std::string_view in);
// One xz stream with the compressor's default preset.
Result<std::string> XzCompress(std::string_view in);

}  // namespace brm::zimwriter

#endif  // BRM_ZIM_ZIMWRITER_COMPRESS_H_
