/*
 * Turns a raw cluster span into checked, sliceable blobs and keeps recent clusters in a
 * least-recently-used cache. Decode validates the whole offset table once, which is what lets Blob
 * slice without checking offsets again. Get and Put move a number to the back of the list, and Put
 * evicts from the front.
 */
#include "zim/cluster.h"

#include <cstring>

#include "base/coding.h"
#include "base/format.h"
#include "base/reader_at.h"
#include "zim/entry.h"

namespace brm::zim {

Result<std::shared_ptr<const Cluster>> Cluster::Decode(Buffer span) {
  if (span.size == 0) return Error("empty cluster");
  uint8_t info = static_cast<uint8_t>(span.data[0]);
  std::string_view body(span.data.get() + 1, span.size - 1);
  std::shared_ptr<Cluster> c(new Cluster());
  switch (static_cast<Compression>(info & 0x0F)) {
    case Compression::kDefault:
    case Compression::kNone:
      // body stays valid only because the move hands over the bytes it points into without
      // relocating them.
      c->storage_ = std::move(span);
      c->data_ = body;
      break;
    case Compression::kXz: {
      BRM_ASSIGN_OR_RETURN(c->storage_, XzDecode(body, kMaxClusterBytes));
      c->data_ = c->storage_.view();
      break;
    }
    case Compression::kZstd: {
      BRM_ASSIGN_OR_RETURN(c->storage_, ZstdDecode(body, kMaxClusterBytes));
      c->data_ = c->storage_.view();
      break;
    }
    default:
      return Errorf("unsupported compression %d", info & 0x0F);
  }

  const std::string_view data = c->data_;
  const uint64_t w = (info & kExtendedCluster) ? 8 : 4;
  c->width_ = static_cast<int>(w);
  if (data.size() < w) return Error("empty cluster");
  uint64_t first = c->Offset(0);
  // The first offset is also the table's length: 12 with 4-byte offsets means three offsets, so
  // two blobs.
  if (first % w != 0 || first > data.size() || first < w) {
    return Error("bad blob offset table");
  }
  c->offsets_ = first / w;
  uint64_t prev = 0;
  for (uint64_t i = 0; i < c->offsets_; ++i) {
    uint64_t off = c->Offset(i);
    if (off > data.size() || (i > 0 && off < prev)) {
      return Error("bad blob offset");
    }
    prev = off;
  }
  return std::shared_ptr<const Cluster>(std::move(c));
}

uint64_t Cluster::Offset(uint64_t i) const {
  const char* p = data_.data() + i * static_cast<uint64_t>(width_);
  return width_ == 8 ? LoadU64(p) : LoadU32(p);
}

Result<std::string_view> Cluster::Blob(uint32_t b) const {
  // Widened before adding, since 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass.
  if (uint64_t{b} + 1 >= offsets_)
    return Errorf("zim: blob %d out of range", b);
  uint64_t start = Offset(b);
  uint64_t end = Offset(uint64_t{b} + 1);
  return data_.substr(start, end - start);
}

std::shared_ptr<const Cluster> ClusterCache::Get(uint32_t number) {
  MutexLock lock(&mu_);
  auto it = items_.find(number);
  if (it == items_.end()) return nullptr;
  Touch(it->second);
  return it->second.cluster;
}

std::shared_ptr<const Cluster> ClusterCache::Put(
    uint32_t number, std::shared_ptr<const Cluster> c) {
  // Must stay declared above lock: locals are destroyed in reverse order.
  std::shared_ptr<const Cluster> evicted;  // released after the lock
  MutexLock lock(&mu_);
  auto it = items_.find(number);
  if (it != items_.end()) {
    Touch(it->second);
    return it->second.cluster;
  }
  order_.push_back(number);
  items_.emplace(number, Slot{c, std::prev(order_.end())});
  if (order_.size() > max_) {
    auto oldest = items_.find(order_.front());
    evicted = std::move(oldest->second.cluster);
    items_.erase(oldest);
    order_.pop_front();
  }
  return c;
}

void ClusterCache::Touch(Slot& slot) {
  // Splicing relinks the node without copying it, so slot.at stays valid.
  order_.splice(order_.end(), order_, slot.at);
}

}  // namespace brm::zim
