#include "importer/pdf.h"

#include <cstdint>
#include <exception>
#include <string>

#include "base/format.h"
#include "base/html.h"
#include "base/strings.h"
#include "importer/child.h"

namespace brm::importer {

namespace {

// The child's answer on the pipe: a tag byte, then length-prefixed texts.
// 'B' title author count {path title html}...; 'E' error-text.
constexpr int64_t kFramePerText = 8;

void PutText(std::string& out, std::string_view s) {
  uint64_t n = s.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += s;
}

bool GetText(std::string_view& in, std::string& s) {
  if (in.size() < 8) return false;
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) {
    n |= uint64_t{static_cast<unsigned char>(in[i])} << (8 * i);
  }
  in.remove_prefix(8);
  if (n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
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
  bool no_text = true;
  for (int n = 1; n <= count; ++n) {
    Result<std::string> text = doc.PageText(n);
    if (text.ok()) {
      std::string_view t = TrimSpace(*text);
      if (!t.empty()) no_text = false;
      const size_t before = buf.size();
      AppendPageText(buf, n, t);
      kept += static_cast<int64_t>(buf.size() - before);
      if (kept > max_text) return too_large;
    }
    if (n % kPagesPerSection == 0 || n == count) {
      if (!buf.empty()) {
        std::string title = first == n ? Sprintf("Page %d", first)
                                       : Sprintf("Pages %d\u2013%d", first, n);
        book.pages.push_back(
            Page{Sprintf("pages-%d", first), std::move(title), std::move(buf)});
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
                     const PdfOpener& open, int64_t max_text) {
  // The child keeps its whole answer to max_text (bar the tag and the
  // count); the bound here holds even when the extractor is subverted.
  const size_t max_answer = static_cast<size_t>(max_text) + 64;
  BRM_ASSIGN_OR_RETURN(
      ChildOutcome outcome,
      RunInChild([&] { return Encode(ExtractPDF(data, open, max_text)); },
                 limit, max_answer));
  switch (outcome.kind) {
    case ChildOutcome::Kind::kTimedOut:
      return Errorf("gave up reading this PDF after %s", limit);
    case ChildOutcome::Kind::kFailed:
      return Errorf("could not read this PDF: %v", outcome.how);
    case ChildOutcome::Kind::ErrChatDone:
      break;
  }
  std::optional<Result<Book>> got = Decode(outcome.output);
  if (!got)
    return Error("could not read this PDF: the reader's answer was cut short");
  return std::move(*got);
}

}  // namespace brm::importer
