// Small PDFs written byte by byte for tests: pages of text lines in
// Helvetica, an optional information dictionary, and optionally a standard
// security handler whose user password is not empty, so that no reader can
// open the document without it. Header-only; pure.
#ifndef BRM_IMPORTER_TESTING_MINIPDF_H_
#define BRM_IMPORTER_TESTING_MINIPDF_H_

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace brm::importer::testing {

struct PdfSpec {
  std::vector<std::vector<std::string>> pages;  // lines of each page
  std::optional<std::string> title;
  std::optional<std::string> author;
  bool locked = false;
};

inline std::string PdfString(const std::string& s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

inline std::string MakePdf(const PdfSpec& spec) {
  std::vector<std::string> objs;  // object n is objs[n-1]
  const int n_pages = static_cast<int>(spec.pages.size());
  // 1 catalog, 2 pages, 3 font, then page/content pairs, then info, encrypt.
  std::string kids;
  for (int i = 0; i < n_pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                 std::to_string(n_pages) + " >>");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < n_pages; ++i) {
    std::string stream = "BT /F1 12 Tf 16 TL 72 720 Td\n";
    for (const std::string& line : spec.pages[i]) {
      stream += PdfString(line) + " Tj T*\n";
    }
    stream += "ET\n";
    objs.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objs.push_back("<< /Length " + std::to_string(stream.size()) +
                   " >>\nstream\n" + stream + "endstream");
  }
  int info = 0;
  if (spec.title || spec.author) {
    std::string d = "<<";
    if (spec.title) d += " /Title " + PdfString(*spec.title);
    if (spec.author) d += " /Author " + PdfString(*spec.author);
    objs.push_back(d + " >>");
    info = static_cast<int>(objs.size());
  }
  int encrypt = 0;
  const std::string id = "<00112233445566778899aabbccddeeff>";
  if (spec.locked) {
    // O and U that match no password derivation of the empty password.
    std::string o(64, 'a'), u(64, '5');
    objs.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + o + "> /U <" + u +
                   "> /P -44 >>");
    encrypt = static_cast<int>(objs.size());
  }

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n";
  out += "0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out +=
      "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R";
  if (info) out += " /Info " + std::to_string(info) + " 0 R";
  if (encrypt) {
    out +=
        " /Encrypt " + std::to_string(encrypt) + " 0 R /ID [" + id + id + "]";
  }
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace brm::importer::testing

#endif  // BRM_IMPORTER_TESTING_MINIPDF_H_
