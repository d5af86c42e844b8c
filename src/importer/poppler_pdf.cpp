#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "base/format.h"
#include "importer/pdf.h"

namespace brm::importer {

namespace {

std::string Utf8(const poppler::ustring& s) {
  poppler::byte_array b = s.to_utf8();
  return std::string(b.begin(), b.end());
}

void Quiet(const std::string&, void*) {}

// Poppler reports every oddity of a damaged file on standard error; the
// reader's own errors say what matters.
void SilencePoppler() {
  static std::once_flag once;
  std::call_once(once,
                 [] { poppler::set_debug_error_function(Quiet, nullptr); });
}

class PopplerDocument : public PdfDocument {
 public:
  explicit PopplerDocument(std::unique_ptr<poppler::document> doc)
      : doc_(std::move(doc)) {}

  std::optional<Info> GetInfo() override {
    if (doc_->info_keys().empty()) return std::nullopt;
    return Info{Utf8(doc_->info_key("Title")), Utf8(doc_->info_key("Author"))};
  }

  int PageCount() override { return doc_->pages(); }

  Result<std::string> PageText(int n) override {
    std::unique_ptr<poppler::page> page(doc_->create_page(n - 1));
    if (!page) return Errorf("page %d is missing", n);
    // Reading order without the column padding of the physical layout.
    return Utf8(page->text(poppler::rectf(),
                           poppler::page::non_raw_non_physical_layout));
  }

 private:
  std::unique_ptr<poppler::document> doc_;
};

}  // namespace

Result<std::unique_ptr<PdfDocument>> OpenPoppler(std::string_view data) {
  SilencePoppler();
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Error("the document is too large for the PDF reader");
  }
  // Poppler reads the bytes in place: they outlive the document because the
  // caller keeps them for the whole extraction.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      data.data(), static_cast<int>(data.size())));
  if (!doc) return Error("the PDF reader could not parse the document");
  if (doc->is_locked()) {
    return Error("the document is encrypted and needs a password");
  }
  return std::unique_ptr<PdfDocument>(new PopplerDocument(std::move(doc)));
}

}  // namespace brm::importer
