// The PDF reader: the text layer of a PDF, in sections of ten pages.
//
// The text extractor sits behind PdfDocument so that the section logic
// (ExtractPDF) runs the same over poppler and over a test's fake. FromPDF
// runs the extraction in a child process and waits at most its limit: past
// it the child is killed, so neither a slow nor a hostile PDF (nor a crash
// inside the extractor) can hold or bring down the caller.
//
// The child is this program's own file started afresh with a hidden first
// argument (kPdfChildArg), never a copy of the caller made by fork alone: a
// forked copy of a multi-threaded process (the web server) could find locks
// held by threads that do not exist in it. The PDF goes to the child on its
// standard input; the book or the error comes back on its standard output,
// framed so that a cut answer is recognised.
//
// A program that reads PDFs (the program itself, a test of it) calls
// RunPdfChildIfAsked first thing in main(). That runs the child when the
// command line asks for it, and otherwise marks the program as one that can
// be its own child: FromPDF in a program that never did so fails at once
// instead of starting a program that would not know what it is asked.
//
// ExtractPDF is pure; both it and FromPDF are safe to call from several
// threads at once.
#ifndef BRM_IMPORTER_PDF_H_
#define BRM_IMPORTER_PDF_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The first argument that makes the program the PDF reader's child.
inline constexpr char kPdfChildArg[] = "--internal-pdf-text";

// Words for FromPDF's child after its fixed arguments, for the child's own
// use (tests choose a fake extractor with them).
struct PdfChild {
  std::vector<std::string> args;
};

// ExtractPDF in a child process, given up after limit ("gave up reading
// this PDF after 2m0s"). In a program that has not called
// RunPdfChildIfAsked: "could not read this PDF: this program cannot start
// its PDF reader".
Result<Book> FromPDF(std::string_view data, std::chrono::nanoseconds limit,
                     int64_t max_text = kMaxPDFTextBytes,
                     const PdfChild& child = PdfChild());

// When argv is the command line of FromPDF's child: reads the PDF on
// standard input, extracts it with poppler, writes the answer on standard
// output and returns the exit status for main. Otherwise returns nullopt.
std::optional<int> RunPdfChildIfAsked(int argc, char** argv);
// The same with the extractor that open_for picks for the words of
// PdfChild::args.
using PdfOpenerFor =
    std::function<PdfOpener(const std::vector<std::string>& args)>;
std::optional<int> RunPdfChildIfAsked(int argc, char** argv,
                                      const PdfOpenerFor& open_for);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_PDF_H_
