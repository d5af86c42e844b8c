/*
 * Turns the bytes of a PDF into a Book of HTML sections and carries that work across a process
 * boundary. FromPDF starts the program again and feeds it the bytes; there RunPdfChildIfAsked
 * reads them, calls ExtractPDF and writes what Encode makes of the result, which Decode turns back
 * into a Result in the caller. A failed extraction is an ordinary answer with exit status 0, so
 * other statuses mean that the child itself failed. FromPDF starts nothing until
 * RunPdfChildIfAsked has set can_be_child.
 */
#include "importer/pdf.h"

#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>

#include "base/coding.h"
#include "base/format.h"
#include "base/html.h"
#include "base/process.h"
#include "base/strings.h"

namespace brm::importer {

namespace {

// The child's answer on its standard output: a tag byte, then texts each
// after its length (8 bytes, little-endian). 'B' title author count
// {path title html}...; 'E' error-text.
constexpr int64_t kFramePerText = 8;

// Set once the program has said that it runs the child when asked.
std::atomic<bool> can_be_child{false};

// Exit statuses of the child besides 0 (the answer was written whole).
constexpr int kChildOrphaned = 120;  // the caller was gone before it began
// Also the status when standard input cannot be read.
constexpr int kChildBadArgs = 121;
constexpr int kChildWriteFailed = 122;

void PutText(std::string& out, std::string_view s) {
  AppendU64(&out, s.size());
  out += s;
}

// The length is checked against the bytes left before it is used, so a cut or false length gives
// false instead of reaching the unchecked dereference.
bool GetText(std::string_view& in, std::string& s) {
  Result<uint64_t> n = GetU64(&in);
  if (!n.ok() || *n > in.size()) return false;
  s.assign(*GetBytes(&in, static_cast<size_t>(*n)));
  return true;
}

std::string Encode(const Result<Book>& r) {
  std::string out;
  if (!r.ok()) {
    out += 'E';
    PutText(out, r.error().text());
    return out;
  }
  out += 'B';
  PutText(out, r->title);
  PutText(out, r->author);
  PutText(out, std::to_string(r->pages.size()));
  for (const Page& p : r->pages) {
    PutText(out, p.path);
    PutText(out, p.title);
    PutText(out, p.html);
  }
  return out;
}

// nullopt means that the bytes are no whole answer; a Result holding an error is one that the
// child reported.
std::optional<Result<Book>> Decode(std::string_view in) {
  if (in.empty()) return std::nullopt;
  const char tag = in.front();
  in.remove_prefix(1);
  if (tag == 'E') {
    std::string text;
    if (!GetText(in, text) || !in.empty()) return std::nullopt;
    return Result<Book>(Error(text));
  }
  if (tag != 'B') return std::nullopt;
  Book b;
  std::string count_text;
  if (!GetText(in, b.title) || !GetText(in, b.author) ||
      !GetText(in, count_text)) {
    return std::nullopt;
  }
  std::optional<uint64_t> count = ParseUint(count_text);
  if (!count) return std::nullopt;
  // Nothing is reserved from the count: a page takes at least 24 bytes of lengths, so too high a
  // count ends when the input runs out.
  for (uint64_t i = 0; i < *count; ++i) {
    Page p;
    if (!GetText(in, p.path) || !GetText(in, p.title) || !GetText(in, p.html)) {
      return std::nullopt;
    }
    b.pages.push_back(std::move(p));
  }
  if (!in.empty()) return std::nullopt;
  return Result<Book>(std::move(b));
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The heading is written even for blank text. Escaping comes before the newlines are replaced, or
// the <br> tags would be escaped too. Four newlines in a row leave an empty part between two
// paragraphs, which is skipped.
void AppendPageText(std::string& buf, int n, std::string_view text) {
  buf += Sprintf("<h2 id=\"p%d\">Page %d</h2>", n, n);
  for (const std::string& part : Split(text, "\n\n")) {
    if (TrimSpace(part).empty()) continue;
    buf += "<p>";
    buf += ReplaceAll(html::EscapeString(part), "\n", "<br>");
    buf += "</p>";
  }
}

Result<Book> Extract(std::string_view data, const PdfOpener& open,
                     int64_t max_text) {
  Result<std::unique_ptr<PdfDocument>> opened = open(data);
  if (!opened.ok()) {
    // Relies on the rule for PdfOpener that the error text of an encrypted document contains
    // "encrypt".
    if (opened.error().text().find("encrypt") != std::string::npos) {
      return Error("this PDF is password-protected or encrypted");
    }
    return Errorf("not a readable PDF: %w", opened.error());
  }
  PdfDocument& doc = **opened;
  Book book;
  if (std::optional<PdfDocument::Info> info = doc.GetInfo()) {
    book.title = std::string(TrimSpace(info->title));
    book.author = std::string(TrimSpace(info->author));
  }
  const int count = doc.PageCount();
  const Error too_large =
      Errorf("the text of this PDF is larger than %d MB", max_text >> 20);
  // What the book holds so far, sections finished before buf included.
  int64_t kept = static_cast<int64_t>(book.title.size() + book.author.size() +
                                      kFramePerText * 3);
  if (kept > max_text) return too_large;
  std::string buf;
  int first = 1;
  // Blank pages still put headings into the book, so its size cannot tell whether any text was
  // found; this flag does.
  bool no_text = true;
  for (int n = 1; n <= count; ++n) {
    Result<std::string> text = doc.PageText(n);
    // An unreadable page is left out, heading included, but still counts towards its section.
    if (text.ok()) {
      std::string_view t = TrimSpace(*text);
      if (!t.empty()) no_text = false;
      // Measures the growth of buf, so the heading, tags and escapes count, not just the raw text.
      const size_t before = buf.size();
      AppendPageText(buf, n, t);
      kept += static_cast<int64_t>(buf.size() - before);
      if (kept > max_text) return too_large;
    }
    // With 25 pages, sections close at 10, 20 and 25.
    if (n % kPagesPerSection == 0 || n == count) {
      if (!buf.empty()) {
        std::string title = first == n ? Sprintf("Page %d", first)
                                       : Sprintf("Pages %d\u2013%d", first, n);
        book.pages.push_back(
            Page{Sprintf("pages-%d", first), std::move(title), std::move(buf)});
        // A moved-from string has no promised content, so it is emptied before the next section.
        buf.clear();
        // The section's path and title, with the framing of the child's
        // answer, count too: the answer stays within max_text and a little.
        const Page& added = book.pages.back();
        kept += static_cast<int64_t>(added.path.size() + added.title.size() +
                                     kFramePerText * 3);
        if (kept > max_text) return too_large;
      }
      first = n + 1;
    }
  }
  if (no_text) {
    return Error(
        "this PDF has no text layer (it may be scanned images); run it "
        "through OCR first");
  }
  return book;
}

}  // namespace

Result<Book> ExtractPDF(std::string_view data, const PdfOpener& open,
                        int64_t max_text) {
  // The extractor is foreign code reading hostile input: whatever it
  // throws becomes this book's error, not the program's end.
  try {
    return Extract(data, open, max_text);
  } catch (const std::exception& e) {
    return Errorf("could not read this PDF: %v", e.what());
  } catch (...) {
    return Error("could not read this PDF: unknown fault");
  }
}

Result<Book> FromPDF(std::string_view data, std::chrono::nanoseconds limit,
                     int64_t max_text, const PdfChild& child) {
  // Without this check, a program that ignores kPdfChildArg would run its normal main() as the
  // child.
  if (!can_be_child.load()) {
    return Error(
        "could not read this PDF: this program cannot start its PDF "
        "reader");
  }
  RunOptions run;
  // /proc/self/exe is the running program's own file, wherever it is installed. The process id
  // lets the child see whether its parent is still the caller.
  run.spawn.argv = {"/proc/self/exe", kPdfChildArg, std::to_string(max_text),
                    std::to_string(::getpid())};
  run.spawn.argv.insert(run.spawn.argv.end(), child.args.begin(),
                        child.args.end());
  run.spawn.in = Stream::kPipe;
  run.spawn.err = Stream::kInherit;
  run.input = data;
  // The child keeps its whole answer to max_text (bar the tag and the
  // count); the bound here holds even when the extractor is subverted.
  run.output_cap = static_cast<size_t>(max_text) + 64;
  run.stop_past_cap = true;
  run.limit = limit;
  BRM_ASSIGN_OR_RETURN(RunResult outcome,
                       RunProcess(Context::Background(), run));
  // Tested before the exit status, so that a child killed for time is reported by its limit and
  // not by the signal.
  if (outcome.end == RunResult::End::kTimedOut) {
    return Errorf("gave up reading this PDF after %s", limit);
  }
  if (outcome.end == RunResult::End::kOutputTooLarge || outcome.truncated) {
    return Error("could not read this PDF: its answer is too large");
  }
  if (!outcome.Succeeded()) {
    return Errorf("could not read this PDF: %v",
                  DescribeWaitStatus(outcome.wait_status));
  }
  std::optional<Result<Book>> got = Decode(outcome.output);
  if (!got)
    return Error("could not read this PDF: the reader's answer was cut short");
  return std::move(*got);
}

std::optional<int> RunPdfChildIfAsked(int argc, char** argv) {
  return RunPdfChildIfAsked(argc, argv, [](const std::vector<std::string>&) {
    return PdfOpener(OpenPoppler);
  });
}

std::optional<int> RunPdfChildIfAsked(int argc, char** argv,
                                      const PdfOpenerFor& open_for) {
  // The child's path leaves can_be_child unset, so FromPDF refuses to run inside a child.
  if (argc < 2 || std::string_view(argv[1]) != kPdfChildArg) {
    can_be_child = true;
    return std::nullopt;
  }
  if (argc < 4) return kChildBadArgs;
  std::optional<uint64_t> max_text = ParseUint(argv[2]);
  std::optional<uint64_t> parent = ParseUint(argv[3]);
  // The upper bound keeps the later cast to int64_t from turning negative.
  if (!max_text || *max_text > INT64_MAX || !parent) return kChildBadArgs;
#ifdef __linux__
  // Work that outlives the program that asked for it is of no use to anyone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal covers only a parent that ends after the prctl call. Comparing the parent's
  // id afterwards catches one that ended earlier, so the order of the two matters.
  if (static_cast<uint64_t>(::getppid()) != *parent) return kChildOrphaned;
#endif
  std::string data;
  if (!ReadAll(STDIN_FILENO, data)) return kChildBadArgs;
  const std::vector<std::string> args(argv + 4, argv + argc);
  const std::string answer =
      Encode(ExtractPDF(data, open_for(args), static_cast<int64_t>(*max_text)));
  // The status is 0 even when the answer holds an error; FromPDF decodes the output only of a
  // child that succeeded.
  return WriteAll(STDOUT_FILENO, answer) ? 0 : kChildWriteFailed;
}

}  // namespace brm::importer
