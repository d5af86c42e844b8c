// Decoded clusters and the archive's cache of them (internal to the reader).
//
// A Cluster is immutable once decoded and is shared: the cache holds one
// reference, and every Bytes handed out from it holds another, so a blob
// outlives the cluster's stay in the cache. ClusterCache keeps the 16 most
// recently used clusters of one archive; its mutex is held only while its
// list and map are read or changed, never while a cluster is read or
// decoded, so two threads missing the same cluster may both decode it.
#ifndef BRM_ZIM_CLUSTER_H_
#define BRM_ZIM_CLUSTER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "zim/decode.h"

namespace brm::zim {

class Cluster {
 public:
  // Decodes a cluster span read from the file: the information byte and the
  // body. Fails with the bare reason ("empty cluster", ...); the caller adds
  // the cluster number.
  static Result<std::shared_ptr<const Cluster>> Decode(Buffer span);

  // The number of blobs (one fewer than the offsets).
  uint64_t blob_count() const { return offsets_ - 1; }
  // Blob b; fails with "zim: blob %d out of range".
  Result<std::string_view> Blob(uint32_t b) const;

 private:
  Cluster() = default;
  uint64_t Offset(uint64_t i) const;

  Buffer storage_;
  std::string_view data_;  // the decoded body, offset table included
  int width_ = 4;          // bytes per offset: 4, or 8 in extended clusters
  uint64_t offsets_ = 0;   // offsets in the table, each already checked
};

class ClusterCache {
 public:
  explicit ClusterCache(size_t max) : max_(max) {}

  std::shared_ptr<const Cluster> Get(uint32_t number) EXCLUDES(mu_);
  // Stores c unless another thread stored the number first; returns the
  // cluster that the cache now holds for it.
  std::shared_ptr<const Cluster> Put(uint32_t number,
                                     std::shared_ptr<const Cluster> c)
      EXCLUDES(mu_);

 private:
  using Order = std::list<uint32_t>;
  struct Slot {
    std::shared_ptr<const Cluster> cluster;
    Order::iterator at;
  };
  void Touch(Slot& slot) REQUIRES(mu_);

  const size_t max_;
  Mutex mu_;
  Order order_ GUARDED_BY(mu_);  // least recently used first
  std::unordered_map<uint32_t, Slot> items_ GUARDED_BY(mu_);
};

}  // namespace brm::zim

#endif  // BRM_ZIM_CLUSTER_H_
