// The whole guide assembled once, and the version digested from it.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "embedded/fieldguide.h"
#include "fieldguide/fieldguide.h"
#include "fieldguide/internal.h"

namespace brm::fieldguide {
namespace internal {
namespace {

// SHA-256 through OpenSSL's digest interface.
class Sha256 {
 public:
  // A failed start is reported like a failed allocation, so a constructed object has a context
  // ready for Add.
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::bad_alloc();
    }
  }
  void Add(std::string_view bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
  }
  // Parts are fed with a NUL between them so that moving bytes from one
  // part to the next changes the digest.
  void AddNul() { Add(std::string_view("\0", 1)); }
  // Ends the digest: call it once, with no Add after it. OpenSSL writes the length to n, which is
  // 32 for SHA-256 and so not needed.
  std::array<uint8_t, 32> Sum() {
    std::array<uint8_t, 32> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &n);
    return out;
  }

 private:
  // The context is OpenSSL's own allocation and must go back through its own function, not delete.
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace

// Sorting fixes the order in which Assemble digests the drawings, whatever order Glob gives.
// "guides/img/bowline.jpg" becomes "img/bowline.jpg", the target a guide writes in its image link.
// The first file that cannot be read fails the whole call.
Result<std::vector<zimwriter::Item>> Images(const embed::Tree& files) {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> names,
                       files.Glob(kImagePattern));
  std::sort(names.begin(), names.end());
  std::vector<zimwriter::Item> items;
  items.reserve(names.size());
  for (const std::string& name : names) {
    BRM_ASSIGN_OR_RETURN(std::string_view bytes, files.ReadFile(name));
    items.push_back(zimwriter::Content('C',
                                       "img/" + std::string(BaseName(name)), "",
                                       "image/jpeg", std::string(bytes)));
  }
  return items;
}

Result<Guide> Assemble(const embed::Tree& files) {
  Guide g;
  BRM_ASSIGN_OR_RETURN(g.pages, fieldguide::Pages(files));
  BRM_ASSIGN_OR_RETURN(g.style_sheet, files.ReadFile(kStyleSheet));
  // This view, like g.style_sheet, points into the tree's bytes, which must outlive the Guide.
  std::string_view css = g.style_sheet;
  BRM_ASSIGN_OR_RETURN(g.images, Images(files));

  Sha256 sum;
  sum.Add(css);
  for (const zimwriter::Item& img : g.images) {
    sum.Add(img.path);
    sum.AddNul();
    sum.Add(img.content);
  }
  g.documents.reserve(g.pages.size());
  for (size_t i = 0; i < g.pages.size(); ++i) {
    const fieldguide::Page& p = g.pages[i];
    // Render looks at the neighbours for the pager, so all pages must be parsed before this loop
    // starts.
    g.documents.push_back(Page(css, p.title, Render(g.pages, i)));
    sum.Add(p.path);
    sum.AddNul();
    sum.Add(p.body);
    sum.AddNul();
    // Digesting the finished document as well makes the version change when only the rendering
    // code changes and the guide files do not.
    sum.Add(g.documents.back());
  }
  std::array<uint8_t, 32> digest = sum.Sum();
  // The version is the first 16 of the digest's 32 bytes.
  std::copy_n(digest.begin(), g.version.size(), g.version.begin());
  return g;
}

}  // namespace internal

Result<std::array<uint8_t, 16>> Version(const embed::Tree& files) {
  BRM_ASSIGN_OR_RETURN(internal::Guide g, internal::Assemble(files));
  return g.version;
}

Result<std::array<uint8_t, 16>> Version() { return Version(Files()); }

// Gives no error to the caller: a guide that cannot be assembled reads "unknown". Otherwise the
// first 4 version bytes become 8 hex digits.
std::string VersionString(const embed::Tree& files) {
  Result<std::array<uint8_t, 16>> v = Version(files);
  if (!v.ok()) return "unknown";
  return HexEncode(
      std::string_view(reinterpret_cast<const char*>(v->data()), 4));
}

std::string VersionString() { return VersionString(Files()); }

}  // namespace brm::fieldguide
