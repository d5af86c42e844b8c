// Bytes: a read-only run of bytes that keeps its storage alive.
//
// Contents read from an archive are handed out as Bytes: a view into a
// decoded cluster together with a shared reference to that cluster, so the
// view stays valid for as long as any copy of the Bytes exists, also after
// the archive's cache has dropped the cluster. Nobody writes into the shared
// storage. Copying a Bytes copies one shared pointer; copies may be used from
// any number of threads at once.
#ifndef BRM_ZIM_BYTES_H_
#define BRM_ZIM_BYTES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace brm::zim {

class Bytes {
 public:
  Bytes() = default;
  // A view into storage that owner keeps alive.
  Bytes(std::shared_ptr<const void> owner, std::string_view view)
      : owner_(std::move(owner)), view_(view) {}

  // Bytes that own a fresh copy of s.
  static Bytes Copy(std::string_view s) {
    auto owned = std::make_shared<const std::string>(s);
    std::string_view view(*owned);
    return Bytes(std::move(owned), view);
  }

  std::string_view view() const { return view_; }
  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  std::string str() const { return std::string(view_); }
  operator std::string_view() const { return view_; }  // NOLINT

  // The bytes from pos, at most n of them, sharing the same storage.
  Bytes substr(size_t pos, size_t n = std::string_view::npos) const {
    return Bytes(owner_, view_.substr(pos, n));
  }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

}  // namespace brm::zim

#endif  // BRM_ZIM_BYTES_H_
