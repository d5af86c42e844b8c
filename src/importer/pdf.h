// The PDF reader: the text layer of a PDF, in sections of ten pages.
//
// The text extractor sits behind PdfDocument so that the section logic
// (ExtractPDF) runs the same over poppler and over a test's fake. FromPDF
// runs the extraction in a child process and waits at most its limit: past
// it the child is killed, so neither a slow nor a hostile PDF (nor a crash
// inside the extractor) can hold or bring down the caller.
//
// ExtractPDF is pure; FromPDF forks and must be called with no lock held
// that the child would need (the child touches only the extractor and
// memory). Both are safe to call from several threads at once.
#ifndef BRM_IMPORTER_PDF_H_
#define BRM_IMPORTER_PDF_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "importer/book.h"

namespace brm::importer {

// One opened document, as the section logic needs it.
class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  // The information dictionary's Title and Author; nullopt without one.
  struct Info {
    std::string title;
    std::string author;
  };
  virtual std::optional<Info> GetInfo() = 0;
  virtual int PageCount() = 0;
  // The plain text of page n (from 1); an error for an absent page or one
  // whose text cannot be extracted.
  virtual Result<std::string> PageText(int n) = 0;
};

// Opens a document from bytes without a password. An encrypted document
// fails with an error whose text says "encrypt".
using PdfOpener =
    std::function<Result<std::unique_ptr<PdfDocument>>(std::string_view)>;

// The opener over poppler.
Result<std::unique_ptr<PdfDocument>> OpenPoppler(std::string_view data);

inline constexpr int kPagesPerSection = 10;

// The most text a PDF may give, the same bound as the expanded bytes of an
// EPUB: compressed page streams can make a small file say gigabytes.
inline constexpr int64_t kMaxPDFTextBytes = int64_t{512} << 20;

// The book of the document's text, in this thread. Past max_text bytes of
// title, author and section HTML it fails with "the text of this PDF is
// larger than 512 MB".
Result<Book> ExtractPDF(std::string_view data, const PdfOpener& open,
                        int64_t max_text = kMaxPDFTextBytes);

// ExtractPDF in a child process, given up after limit ("gave up reading
// this PDF after 2m0s").
Result<Book> FromPDF(std::string_view data, std::chrono::nanoseconds limit,
                     const PdfOpener& open = OpenPoppler,
                     int64_t max_text = kMaxPDFTextBytes);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_PDF_H_
