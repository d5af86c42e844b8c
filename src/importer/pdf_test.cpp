/*
 * Checks the section logic on fake documents in this process, then the child process protocol,
 * then real documents through poppler. FakeSpec describes a document and Fake makes an opener of
 * it, which the ExtractPDF tests pass in directly. An opener cannot be handed to another process,
 * so the FromPDF tests send a name through PdfChild::args, and ChildOpener picks the matching
 * extractor when this same binary runs as the child. That works only because main calls
 * RunPdfChildIfAsked before anything else.
 */
#include "importer/pdf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "importer/importer.h"
#include "importer/testing/helpers.h"
#include "importer/testing/minipdf.h"

namespace brm::importer {
namespace {

using namespace std::chrono_literals;
using testing::MakePdf;
using testing::PdfSpec;

// A document whose pages say what the test wants; a page not in `text` is
// unreadable.
struct FakeSpec {
  std::optional<PdfDocument::Info> info;
  int pages = 0;
  std::map<int, std::string> text;
  std::string open_error;  // non-empty: opening fails with it
  // Makes PageText throw, to show that ExtractPDF turns exceptions into errors.
  bool throw_on_text = false;
};

class FakeDocument : public PdfDocument {
 public:
  explicit FakeDocument(FakeSpec s) : s_(std::move(s)) {}
  std::optional<Info> GetInfo() override { return s_.info; }
  int PageCount() override { return s_.pages; }
  Result<std::string> PageText(int n) override {
    if (s_.throw_on_text) throw std::runtime_error("bad xref");
    auto it = s_.text.find(n);
    if (it == s_.text.end()) return Error("no such page");
    return it->second;
  }

 private:
  FakeSpec s_;
};

// The opener holds its own copy of the spec and gives a new document at each call. It ignores the
// bytes, which is why tests can pass an empty string as the PDF.
PdfOpener Fake(FakeSpec spec) {
  return [spec](std::string_view) -> Result<std::unique_ptr<PdfDocument>> {
    if (!spec.open_error.empty()) return Error(spec.open_error);
    return std::unique_ptr<PdfDocument>(new FakeDocument(spec));
  };
}

// Pages 1 to the given number, each with text that names its page, so a test can tell which page
// ended up where.
FakeSpec Readable(int pages) {
  FakeSpec s;
  s.pages = pages;
  for (int n = 1; n <= pages; ++n)
    s.text[n] = "text of page " + std::to_string(n);
  return s;
}

struct Section {
  std::string path, title;
};

std::vector<Section> Sections(const Book& b) {
  std::vector<Section> out;
  for (const Page& p : b.pages) out.push_back({p.path, p.title});
  return out;
}

TEST(ExtractPDF, SectionsOfTenPages) {
  struct Case {
    std::string name;
    FakeSpec spec;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // Page 5 is counted but unreadable: the section must still close at the last page, and its title
  // still covers the full range 1 to 5.
  FakeSpec five = Readable(5);
  five.text.erase(5);
  // Nothing from pages 1 to 10 can be read, so no section comes of them, yet the next one must
  // start at 11 and not at 1.
  FakeSpec gap = Readable(12);
  for (int n = 1; n <= 10; ++n) gap.text.erase(n);
  Case cases[] = {
      {"25 pages",
       Readable(25),
       {{"pages-1", "Pages 1\u201310"},
        {"pages-11", "Pages 11\u201320"},
        {"pages-21", "Pages 21\u201325"}}},
      {"21 pages",
       Readable(21),
       {{"pages-1", "Pages 1\u201310"},
        {"pages-11", "Pages 11\u201320"},
        {"pages-21", "Page 21"}}},
      {"last of 5 unreadable", five, {{"pages-1", "Pages 1\u20135"}}},
      {"first ten unreadable", gap, {{"pages-11", "Pages 11\u201312"}}},
  };
  for (const Case& c : cases) {
    auto b = ExtractPDF("", Fake(c.spec));
    ASSERT_TRUE(b.ok()) << c.name << ": " << b.error().text();
    auto got = Sections(*b);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.want[i].first) << c.name;
      EXPECT_EQ(got[i].title, c.want[i].second) << c.name;
    }
  }
}

TEST(ExtractPDF, PageTextBecomesEscapedParagraphs) {
  FakeSpec s;
  s.pages = 2;
  // Trimming takes the outer white space, then the split at double newlines gives the first
  // paragraph, an empty part that is dropped, and "next para".
  s.text[1] = "  first line\nsecond <line> & more\n\n\n\nnext para\n\n   \n";
  // A readable but blank page keeps its heading, so page 2 appears in the expected HTML with no
  // paragraph.
  s.text[2] = "   ";
  s.info = PdfDocument::Info{"  Radio Log ", " K. Op "};
  auto b = ExtractPDF("", Fake(s));
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(b->title, "Radio Log");
  EXPECT_EQ(b->author, "K. Op");
  ASSERT_EQ(b->pages.size(), 1u);
  EXPECT_EQ(b->pages[0].html,
            "<h2 id=\"p1\">Page 1</h2>"
            "<p>first line<br>second &lt;line&gt; &amp; more</p>"
            "<p>next para</p>"
            "<h2 id=\"p2\">Page 2</h2>");
}

TEST(ExtractPDF, Failures) {
  FakeSpec empty = Readable(3);
  // White space alone must count as no text, although the headings of these pages do reach the
  // buffer.
  for (auto& [n, t] : empty.text) t = " \n ";
  FakeSpec locked;
  locked.open_error = "the document is encrypted and needs a password";
  FakeSpec broken;
  broken.open_error = "bad header";
  FakeSpec throwing = Readable(2);
  throwing.throw_on_text = true;
  struct Case {
    std::string name;
    FakeSpec spec;
    std::string want;
  } cases[] = {
      {"no text", empty,
       "this PDF has no text layer (it may be scanned images); run it "
       "through OCR first"},
      {"no pages", FakeSpec{},
       "this PDF has no text layer (it may be scanned images); run it "
       "through OCR first"},
      {"encrypted", locked, "this PDF is password-protected or encrypted"},
      {"unparsable", broken, "not a readable PDF: bad header"},
      {"extractor throws", throwing, "could not read this PDF: bad xref"},
  };
  for (const Case& c : cases) {
    auto b = ExtractPDF("", Fake(c.spec));
    ASSERT_FALSE(b.ok()) << c.name;
    EXPECT_EQ(b.error().text(), c.want) << c.name;
  }
}

// The child is this test program started afresh (see main below); these
// name the fake extractors it can run, one per FromPDF test.
FakeSpec Bounded() {
  FakeSpec s = Readable(25);
  // 1000 letters that need no escaping on each of 25 pages, so the HTML is sure to pass 25000
  // bytes.
  for (auto& [n, t] : s.text) t = std::string(1000, 'a' + n % 26);
  s.info = PdfDocument::Info{"Title", "Author"};
  return s;
}

// One page more than a section holds, which gives a second section of a single page, titled "Page
// 11" and not as a range.
FakeSpec Eleven() {
  FakeSpec s = Readable(11);
  s.info = PdfDocument::Info{"T", "A"};
  return s;
}

PdfChild FakeChild(std::string name) {
  PdfChild c;
  c.args = {std::move(name)};
  return c;
}

// Compressed page streams let a small PDF say gigabytes: the text kept is
// bounded like an EPUB's expanded bytes, in the child and in its answer.
TEST(FromPDF, TextIsBounded) {
  const FakeSpec s = Bounded();
  // The least bound that the book fits in.
  int64_t lo = 0, hi = 1 << 20;
  ASSERT_TRUE(ExtractPDF("", Fake(s), hi).ok());
  // Binary search that keeps lo failing and hi fitting. A bound of 0 fails because title, author
  // and three lengths already count 5 + 6 + 24 = 35 bytes. The loop ends with hi one above lo, so
  // hi is the least bound that fits.
  while (lo + 1 < hi) {
    int64_t mid = (lo + hi) / 2;
    (ExtractPDF("", Fake(s), mid).ok() ? hi : lo) = mid;
  }
  // The page text alone is 25 times 1000 bytes; headings, tags and framing come on top.
  EXPECT_GT(hi, 25000);
  // At that bound the child's answer still gets through whole.
  auto fits = FromPDF("", 30s, hi, FakeChild("bounded"));
  ASSERT_TRUE(fits.ok()) << fits.error().text();
  EXPECT_EQ(fits->pages.size(), 3u);
  // One byte less must fail inside the extraction, with its own message, and not as an answer that
  // is too large. The bound is below 1 MiB, so the message rounds it down to 0 MB.
  auto over = FromPDF("", 30s, hi - 1, FakeChild("bounded"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "the text of this PDF is larger than 0 MB");
  EXPECT_EQ(Sprintf("the text of this PDF is larger than %d MB",
                    kMaxPDFTextBytes >> 20),
            "the text of this PDF is larger than 512 MB");
}

TEST(FromPDF, TheChildHandsBackTheBookOrTheError) {
  auto b = FromPDF("", 30s, kMaxPDFTextBytes, FakeChild("eleven"));
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(b->title, "T");
  EXPECT_EQ(b->author, "A");
  ASSERT_EQ(b->pages.size(), 2u);
  EXPECT_EQ(b->pages[1].path, "pages-11");
  EXPECT_EQ(b->pages[1].title, "Page 11");
  EXPECT_NE(b->pages[1].html.find("text of page 11"), std::string::npos);

  // The error travels as an answer of its own kind, so its text arrives without any words about
  // the child.
  auto e = FromPDF("", 30s, kMaxPDFTextBytes, FakeChild("locked"));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "this PDF is password-protected or encrypted");
}

// The document's bytes reach the child whole, also past what a pipe holds.
TEST(FromPDF, TheChildReadsTheWholeDocument) {
  std::string doc;
  for (int i = 0; i < 200000; ++i) doc += static_cast<char>('a' + i % 26);
  auto b = FromPDF(doc, 30s, kMaxPDFTextBytes, FakeChild("echo"));
  ASSERT_TRUE(b.ok()) << b.error().text();
  // The title holds the length and both ends of the input: "200000 abcdefgh abcdefgh". The tail
  // starts at index 199992, a multiple of 26, so it begins with 'a' again.
  EXPECT_EQ(b->title, std::to_string(doc.size()) + " " + doc.substr(0, 8) +
                          " " + doc.substr(doc.size() - 8));
}

TEST(FromPDF, AHangingExtractorIsKilledAtTheLimit) {
  auto start = std::chrono::steady_clock::now();
  auto b = FromPDF("", 300ms, kMaxPDFTextBytes, FakeChild("hang"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "gave up reading this PDF after 300ms");
  // Wide margin for a slow machine; the fake would otherwise wait forever.
  EXPECT_LT(took, 5s);
  // Checks the wording for the program's real limit without waiting two minutes.
  EXPECT_EQ(Sprintf("gave up reading this PDF after %s", kPDFLimit),
            "gave up reading this PDF after 2m0s");
}

TEST(FromPDF, ACrashInsideTheExtractorIsAnError) {
  // abort() is no exception, so the catch blocks in ExtractPDF cannot turn it into an error; only
  // the process boundary keeps it from the caller.
  auto b = FromPDF("", 30s, kMaxPDFTextBytes, FakeChild("crash"));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(), "could not read this PDF: signal: aborted");
}

// An extractor that has been subverted may write whatever it likes: an
// answer past its bound is refused, not held.
TEST(FromPDF, AnAnswerPastItsBoundIsRefused) {
  // The output cap is 1000 + 64 bytes and the fake writes 100000.
  auto b = FromPDF("", 30s, 1000, FakeChild("flood"));
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().text(),
            "could not read this PDF: its answer is too large");
  // Here the child exits with 0 after two bytes, so neither the cap nor the status shows anything
  // wrong; Decode has to notice it.
  auto cut = FromPDF("", 30s, kMaxPDFTextBytes, FakeChild("cut"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(),
            "could not read this PDF: the reader's answer was cut short");
}

// Real documents through poppler.
TEST(PopplerPDF, ReadsTextInfoAndSections) {
  PdfSpec spec;
  spec.title = "Water Handbook";
  spec.author = "Field Crew";
  for (int n = 1; n <= 12; ++n) {
    spec.pages.push_back(
        {"Page " + std::to_string(n) + " says boil & filter", "second line"});
  }
  // No child arguments are given, so ChildOpener falls through to poppler.
  auto b = FromPDF(MakePdf(spec), 60s);
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(b->title, "Water Handbook");
  EXPECT_EQ(b->author, "Field Crew");
  ASSERT_EQ(b->pages.size(), 2u);
  EXPECT_EQ(b->pages[0].title, "Pages 1\u201310");
  EXPECT_EQ(b->pages[1].title, "Pages 11\u201312");
  EXPECT_NE(b->pages[0].html.find("Page 1 says boil &amp; filter"),
            std::string::npos)
      << b->pages[0].html;
  EXPECT_NE(b->pages[1].html.find("Page 12 says"), std::string::npos);
}

TEST(PopplerPDF, Refusals) {
  PdfSpec blank;
  // Two pages without any lines stand in for a scanned document.
  blank.pages = {{}, {}};
  PdfSpec locked;
  locked.pages = {{"secret"}};
  locked.locked = true;
  struct Case {
    std::string name, pdf, want;
  } cases[] = {
      {"scanned", MakePdf(blank),
       "this PDF has no text layer (it may be scanned images); run it "
       "through OCR first"},
      {"locked", MakePdf(locked),
       "this PDF is password-protected or encrypted"},
      {"garbage", "%PDF-1.4 nothing here",
       "not a readable PDF: the PDF reader could not parse the document"},
  };
  for (const Case& c : cases) {
    auto b = FromPDF(c.pdf, 60s);
    ASSERT_FALSE(b.ok()) << c.name;
    EXPECT_EQ(b.error().text(), c.want) << c.name;
  }
}

TEST(PopplerPDF, ImportWritesTheSections) {
  testing::TempDir dir;
  PdfSpec spec;  // no information dictionary: titled after the file
  spec.pages = {{"alpha"}, {"beta"}};
  std::string src = dir.File("Manual.pdf");
  testing::WriteFile(src, MakePdf(spec));
  auto got = Import(src, dir.path());
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->title, "Manual");
  // Both pages fit in one section; the contents page is not counted.
  EXPECT_EQ(got->sections, 1);
  auto a = testing::OpenArchive(got->path);
  ASSERT_TRUE(a);
  EXPECT_EQ(testing::EntryTitle(*a, 'C', "pages-1"), "Pages 1\u20132");
  EXPECT_NE(testing::EntryText(*a, 'C', "pages-1").find("beta"),
            std::string::npos);

  std::string bad = dir.File("bad.pdf");
  // The reader's error must come back with the file's base name in front.
  testing::WriteFile(bad, "junk");
  auto failed = Import(bad, dir.path());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "bad.pdf: not a readable PDF: the PDF reader could not parse the "
            "document");
}

// The extractor the child runs for FakeChild(name).
PdfOpener ChildOpener(const std::vector<std::string>& args) {
  const std::string name = args.empty() ? "" : args[0];
  if (name == "bounded") return Fake(Bounded());
  if (name == "eleven") return Fake(Eleven());
  if (name == "locked") {
    FakeSpec locked;
    // The shortest wording the opener's rule allows for; the caller sees the fixed sentence about
    // encryption instead.
    locked.open_error = "encrypted";
    return Fake(locked);
  }
  if (name == "echo") {
    // A one-page book whose title tells what the child was given.
    return [](std::string_view data) -> Result<std::unique_ptr<PdfDocument>> {
      FakeSpec s = Readable(1);
      // Needs at least eight bytes of input, or the last substr is out of range.
      s.info = PdfDocument::Info{std::to_string(data.size()) + " " +
                                     std::string(data.substr(0, 8)) + " " +
                                     std::string(data.substr(data.size() - 8)),
                                 ""};
      return Fake(s)(data);
    };
  }
  if (name == "flood" || name == "cut") {
    // Bypasses the extraction and writes a raw answer.
    const bool flood = name == "flood";
    // Writes straight to standard output and leaves with status 0 while the document is being
    // opened, so Encode never runs. The short form is a 'B' tag and one byte, where a length takes
    // eight.
    return [flood](std::string_view) -> Result<std::unique_ptr<PdfDocument>> {
      std::string junk = flood ? std::string(100000, 'B') : "B\x05";
      (void)!::write(1, junk.data(), junk.size());
      ::_exit(0);
    };
  }
  if (name == "crash") {
    return [](std::string_view) -> Result<std::unique_ptr<PdfDocument>> {
      std::abort();
    };
  }
  if (name == "hang") {
    return [](std::string_view) -> Result<std::unique_ptr<PdfDocument>> {
      // pause() returns after a handled signal, hence the loop.
      for (;;) ::pause();
    };
  }
  return OpenPoppler;
}

}  // namespace
}  // namespace brm::importer

// The test program is also the child that FromPDF starts.
int main(int argc, char** argv) {
  // Has to come before InitGoogleTest: a child that went on would run the tests itself and write
  // their report where the answer belongs. In the ordinary run this call returns nullopt and lets
  // FromPDF start children.
  if (std::optional<int> status = brm::importer::RunPdfChildIfAsked(
          argc, argv, brm::importer::ChildOpener)) {
    return *status;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
