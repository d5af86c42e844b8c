// ZIP archives (EPUBs among them) written with libzip for tests: a list of
// named entries, stored or deflated, returned as the archive's bytes.
// Header-only.
#ifndef BRM_IMPORTER_TESTING_ZIPFILE_H_
#define BRM_IMPORTER_TESTING_ZIPFILE_H_

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace brm::importer::testing {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string MakeZip(const ZipEntries& entries) {
  char tmpl[] = "/tmp/importer-zip-XXXXXX";
  // Only the unique name is wanted; libzip writes the file itself.
  if (!UniqueFd(::mkstemp(tmpl)).valid()) std::abort();
  int err = 0;
  zip_t* z = zip_open(tmpl, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) std::abort();
  for (const auto& [name, data] : entries) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    if (s == nullptr) std::abort();
    if (zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) std::abort();
  }
  if (zip_close(z) != 0) std::abort();
  std::ifstream in(tmpl, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(tmpl);
  return ss.str();
}

inline std::string ContainerXml(const std::string& opf_path) {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"" +
         opf_path +
         "\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
         "</container>";
}

// A minimal EPUB: mimetype, container pointing at opf_path, the package
// document and the given files.
inline std::string MakeEpub(const std::string& opf_path, const std::string& opf,
                            const ZipEntries& files) {
  ZipEntries all = {{"mimetype", "application/epub+zip"},
                    {"META-INF/container.xml", ContainerXml(opf_path)},
                    {opf_path, opf}};
  all.insert(all.end(), files.begin(), files.end());
  return MakeZip(all);
}

// A package document from parts.
inline std::string MakeOpf(const std::string& metadata,
                           const std::string& manifest,
                           const std::string& spine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
         metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" +
         spine + "</spine></package>";
}

inline std::string Chapter(const std::string& title, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html "
         "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
         title + "</title></head><body>" + body + "</body></html>";
}

}  // namespace brm::importer::testing

#endif  // BRM_IMPORTER_TESTING_ZIPFILE_H_
