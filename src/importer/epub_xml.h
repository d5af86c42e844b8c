// The two XML documents of an EPUB that the reader needs: the container
// (where the package document lies) and the package document (metadata,
// manifest, spine), decoded with expat.
//
// Elements and attributes are matched by local name whatever their prefix,
// at their exact place under the root (metadata>title, manifest>item,
// spine>itemref, rootfiles>rootfile); everything else is ignored. Entity
// declarations are refused and no external entity or DTD is ever loaded, so
// a book cannot make the reader fetch files or expand entities without
// bound. Pure functions; thread-safe.
#ifndef BRM_IMPORTER_EPUB_XML_H_
#define BRM_IMPORTER_EPUB_XML_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brm::importer {

struct Container {
  std::vector<std::string> rootfiles;  // the full-path attributes
};

struct ManifestItem {
  std::string id;
  std::string href;
  std::string type;  // media-type
};

struct Package {
  std::vector<std::string> titles;
  std::vector<std::string> creators;
  std::vector<ManifestItem> manifest;
  std::vector<std::string> spine;  // idrefs
};

Result<Container> DecodeContainer(std::string_view xml);
Result<Package> DecodePackage(std::string_view xml);

}  // namespace brm::importer

#endif  // BRM_IMPORTER_EPUB_XML_H_
