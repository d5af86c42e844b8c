/*
 * Runs expat over one XML document held in memory and copies the few wanted elements into a
 * Container or a Package. Walker turns expat's C callbacks into two functions: one sees each
 * element as it starts and says whether its text is wanted, the other receives that text when the
 * element ends. DecodeContainer and DecodePackage supply these as lambdas that append to a local
 * result, which is returned only if the parse succeeds.
 */
#include "importer/epub_xml.h"

#include <expat.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"

namespace brm::importer {

namespace {

// The view points into expat's own string, so it must be copied to outlive the callback.
// "dc:title" gives "title"; a name without a colon comes back whole.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Attribute by local name; the last one wins, as in a map.
std::string Attr(const XML_Char** attrs, std::string_view local) {
  std::string value;
  // expat passes names and values alternately, ended by a null pointer, hence the step of two. A
  // missing attribute yields an empty string, not an error.
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    if (LocalName(attrs[i]) == local) value = attrs[i + 1];
  }
  return value;
}

// Walks one document with a stack of local element names. on_start sees
// the stack with the new element on top; an element whose text is wanted
// gets it, direct character data only, through on_text when it ends.
class Walker {
 public:
  using StartFn =
      std::function<bool(const std::vector<std::string>&, const XML_Char**)>;
  using TextFn =
      std::function<void(const std::vector<std::string>&, std::string)>;

  Walker(StartFn on_start, TextFn on_text)
      : on_start_(std::move(on_start)), on_text_(std::move(on_text)) {}

  // Good for one call per Walker: the stacks and both flags are never reset, and parser_ dangles
  // once p goes out of scope.
  Result<void> Parse(std::string_view xml) {
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> p(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!p) return Error("xml: out of memory");
    parser_ = p.get();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(parser_, &Walker::EntityDecl);
    XML_SetElementHandler(parser_, &Walker::Start, &Walker::End);
    XML_SetCharacterDataHandler(parser_, &Walker::Chars);
    // XML_Parse takes its length as an int, so a larger size would be cut by the cast.
    if (xml.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
      return Error("XML syntax error: document too large");
    }
    XML_Status st =
        XML_Parse(parser_, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    // End stops the parser at the root's closing tag, which makes XML_Parse report an error; done_
    // marks that stop as success.
    if (st == XML_STATUS_OK || done_) return Ok();
    // Tested before the general case, since expat would only call this stop an aborted parse.
    if (refused_) {
      return Errorf(
          "XML syntax error on line %d: entity declarations are "
          "not allowed",
          static_cast<int64_t>(XML_GetCurrentLineNumber(parser_)));
    }
    return Errorf("XML syntax error on line %d: %s",
                  static_cast<int64_t>(XML_GetCurrentLineNumber(parser_)),
                  XML_ErrorString(XML_GetErrorCode(parser_)));
  }

 private:
  struct Frame {
    bool want_text = false;
    std::string text;
  };

  static void Start(void* self_ptr, const XML_Char* name,
                    const XML_Char** attrs) {
    auto* self = static_cast<Walker*>(self_ptr);
    self->names_.emplace_back(LocalName(name));
    Frame f;
    // The name is pushed first because on_start_ matches on a stack that already includes the
    // element.
    f.want_text = self->on_start_(self->names_, attrs);
    self->frames_.push_back(std::move(f));
  }

  static void End(void* self_ptr, const XML_Char*) {
    auto* self = static_cast<Walker*>(self_ptr);
    Frame f = std::move(self->frames_.back());
    // Runs before the pops, so on_text_ still sees the element on top of the stack.
    if (f.want_text) self->on_text_(self->names_, std::move(f.text));
    self->frames_.pop_back();
    self->names_.pop_back();
    // Only the first element is the document; what follows it is not read.
    if (self->names_.empty()) {
      self->done_ = true;
      XML_StopParser(self->parser_, XML_FALSE);
    }
  }

  static void Chars(void* self_ptr, const XML_Char* s, int len) {
    auto* self = static_cast<Walker*>(self_ptr);
    // Only the innermost open element collects: <title>A<i>B</i>C</title> gives "AC". expat may
    // deliver one run of text in pieces, hence the append.
    if (!self->frames_.empty() && self->frames_.back().want_text) {
      self->frames_.back().text.append(s, static_cast<size_t>(len));
    }
  }

  static void EntityDecl(void* self_ptr, const XML_Char*, int, const XML_Char*,
                         int, const XML_Char*, const XML_Char*, const XML_Char*,
                         const XML_Char*) {
    auto* self = static_cast<Walker*>(self_ptr);
    self->refused_ = true;
    XML_StopParser(self->parser_, XML_FALSE);
  }

  StartFn on_start_;
  TextFn on_text_;
  XML_Parser parser_ = nullptr;
  std::vector<std::string> names_;
  std::vector<Frame> frames_;
  bool done_ = false;
  bool refused_ = false;
};

bool At(const std::vector<std::string>& names, std::string_view parent,
        std::string_view child) {
  // Three names are root, parent and child. The root's name is not checked, and an element nested
  // one level deeper does not match.
  return names.size() == 3 && names[1] == parent && names[2] == child;
}

}  // namespace

Result<Container> DecodeContainer(std::string_view xml) {
  Container c;
  Walker w(
      [&](const std::vector<std::string>& names, const XML_Char** attrs) {
        if (At(names, "rootfiles", "rootfile")) {
          c.rootfiles.push_back(Attr(attrs, "full-path"));
        }
        return false;
      },
      [](const std::vector<std::string>&, std::string) {});
  BRM_RETURN_IF_ERROR(w.Parse(xml));
  return c;
}

Result<Package> DecodePackage(std::string_view xml) {
  Package pkg;
  Walker w(
      [&](const std::vector<std::string>& names, const XML_Char** attrs) {
        if (At(names, "metadata", "title") ||
            At(names, "metadata", "creator")) {
          return true;
        }
        if (At(names, "manifest", "item")) {
          pkg.manifest.push_back(ManifestItem{Attr(attrs, "id"),
                                              Attr(attrs, "href"),
                                              Attr(attrs, "media-type")});
        } else if (At(names, "spine", "itemref")) {
          pkg.spine.push_back(Attr(attrs, "idref"));
        }
        return false;
      },
      [&](const std::vector<std::string>& names, std::string text) {
        // Text was asked for only at metadata>title and metadata>creator, so names[2] exists and
        // anything but a title is a creator.
        if (names[2] == "title") {
          pkg.titles.push_back(std::move(text));
        } else {
          pkg.creators.push_back(std::move(text));
        }
      });
  BRM_RETURN_IF_ERROR(w.Parse(xml));
  return pkg;
}

}  // namespace brm::importer
