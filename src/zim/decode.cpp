#include "zim/decode.h"

#include <lzma.h>
// ZSTD_decompressBound is exported by the shared library since 1.4.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace brm::zim {

namespace {

// Memory that one XZ decode may use beyond its output (the dictionary, above
// all). Real archives use dictionaries of at most 64 MiB.
constexpr uint64_t kXzMemLimit = 256ull * 1024 * 1024;

// A buffer that grows by doubling up to a cap, keeping what it holds.
class Growing {
 public:
  static constexpr size_t kKeepSlack = 1024 * 1024;

  Growing(size_t first, size_t cap) : cap_(cap) {
    buf_ = Buffer::Make(std::min(std::max<size_t>(first, 1), cap));
  }
  char* at(size_t pos) { return buf_.data.get() + pos; }
  size_t capacity() const { return buf_.size; }
  // False when the buffer is already at its cap.
  bool Grow() {
    if (buf_.size >= cap_) return false;
    size_t next = buf_.size > cap_ / 2 ? cap_ : buf_.size * 2;
    Buffer bigger = Buffer::Make(next);
    std::memcpy(bigger.data.get(), buf_.data.get(), buf_.size);
    buf_ = std::move(bigger);
    return true;
  }
  // The bytes written; copied into a buffer of their own size when most of
  // the capacity went unused, so that a cached cluster holds no slack.
  Buffer Finish(size_t used) {
    if (used < buf_.size / 2 && buf_.size > kKeepSlack) {
      Buffer exact = Buffer::Make(used);
      std::memcpy(exact.data.get(), buf_.data.get(), used);
      return exact;
    }
    buf_.size = used;
    return std::move(buf_);
  }

 private:
  size_t cap_;
  Buffer buf_;
};

size_t FirstGuess(std::string_view in, size_t limit) {
  // Text compresses about four to ten times; start there and double.
  size_t guess = in.size() > limit / 4 ? limit : in.size() * 4;
  return std::clamp<size_t>(guess, 64 * 1024, limit);
}

class ZstdPool {
 public:
  ZstdPool() : max_(std::max<size_t>(1, std::thread::hardware_concurrency())) {}
  ~ZstdPool() {
    MutexLock lock(&mu_);
    for (ZSTD_DCtx* d : free_) ZSTD_freeDCtx(d);
  }

  ZSTD_DCtx* Take() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    while (free_.empty() && made_ >= max_) cv_.Wait(&mu_);
    if (!free_.empty()) {
      ZSTD_DCtx* d = free_.back();
      free_.pop_back();
      return d;
    }
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (d != nullptr) ++made_;
    return d;
  }

  void Return(ZSTD_DCtx* d) EXCLUDES(mu_) {
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    {
      MutexLock lock(&mu_);
      free_.push_back(d);
    }
    cv_.Signal();
  }

 private:
  const size_t max_;
  Mutex mu_;
  CondVar cv_;
  std::vector<ZSTD_DCtx*> free_ GUARDED_BY(mu_);
  size_t made_ GUARDED_BY(mu_) = 0;
};

ZstdPool& Pool() {
  static ZstdPool* pool = new ZstdPool();  // lives as long as the process
  return *pool;
}

Error ZstdError(size_t code) {
  return Error(Sprintf("zstd: %s", ZSTD_getErrorName(code)));
}

const char* LzmaText(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory usage limit reached";
    case LZMA_FORMAT_ERROR:
      return "not an xz stream";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_BUF_ERROR:
      return "unexpected end of input";
    default:
      return "decoder failure";
  }
}

}  // namespace

Buffer Buffer::Make(size_t n) {
  Buffer b;
  b.data = std::make_unique_for_overwrite<char[]>(n);
  b.size = n;
  return b;
}

Result<Buffer> ZstdDecode(std::string_view in, size_t limit) {
  if (in.empty()) return Buffer::Make(0);
  // The frame headers bound the decoded size: exactly where a frame
  // declares it, within one block (128 KiB) per block where it does not,
  // as in the clusters most writers stream out. A buffer of that size is
  // never grown; a bound past the limit is left to the growing below, so
  // a header alone cannot reserve more than the first guess.
  size_t first = FirstGuess(in, limit);
  const unsigned long long bound = ZSTD_decompressBound(in.data(), in.size());
  if (bound != ZSTD_CONTENTSIZE_ERROR && bound <= limit) {
    first = std::max<size_t>(static_cast<size_t>(bound), 1);
  }
  // One byte past the limit tells "exactly at the limit" from "over it".
  Growing out(first, limit + 1);

  ZSTD_DCtx* d = Pool().Take();
  if (d == nullptr) return Error("zstd: cannot create a decoder");
  struct Giver {
    ZSTD_DCtx* d;
    ~Giver() { Pool().Return(d); }
  } giver{d};

  ZSTD_inBuffer src{in.data(), in.size(), 0};
  size_t pos = 0;
  size_t pending = 1;  // bytes the current frame still wants; 0 at its end
  while (true) {
    if (pos == out.capacity() && !out.Grow()) break;
    ZSTD_outBuffer dst{out.at(0), out.capacity(), pos};
    size_t before_in = src.pos;
    pending = ZSTD_decompressStream(d, &dst, &src);
    if (ZSTD_isError(pending)) return ZstdError(pending);
    bool progressed = dst.pos != pos || src.pos != before_in;
    pos = dst.pos;
    if (pos > limit) break;
    if (src.pos == src.size && pending == 0) return out.Finish(pos);
    // Room left for output yet nothing more came: the input ended early.
    if (!progressed && pos < out.capacity()) {
      return Error("zstd: unexpected end of input");
    }
  }
  return Errorf("zstd: decoded size exceeds %d bytes", limit);
}

Result<Buffer> XzDecode(std::string_view in, size_t limit) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_stream_decoder(&strm, kXzMemLimit, LZMA_CONCATENATED);
  if (ret != LZMA_OK) return Error(Sprintf("xz: %s", LzmaText(ret)));
  struct Ender {
    lzma_stream* s;
    ~Ender() { lzma_end(s); }
  } ender{&strm};

  Growing out(FirstGuess(in, limit), limit + 1);
  strm.next_in = reinterpret_cast<const uint8_t*>(in.data());
  strm.avail_in = in.size();
  size_t pos = 0;
  while (true) {
    if (pos == out.capacity() && !out.Grow()) break;
    strm.next_out = reinterpret_cast<uint8_t*>(out.at(pos));
    strm.avail_out = out.capacity() - pos;
    ret = lzma_code(&strm, LZMA_FINISH);
    pos = out.capacity() - strm.avail_out;
    if (pos > limit) break;
    if (ret == LZMA_STREAM_END) return out.Finish(pos);
    if (ret != LZMA_OK) return Error(Sprintf("xz: %s", LzmaText(ret)));
  }
  return Error("cluster too large");
}

}  // namespace brm::zim
