// The page templates: every embedded "*.html" file, parsed once at start
// and executed into memory for each page.
//
// Templates use the ctemplate language in its auto-escape mode: each
// {{Name}} is escaped for the place where it stands (HTML text, a quoted
// attribute, a URL in an attribute), so page data can never add markup or
// script. A file may hold named templates besides its own body:
//
//   {{!define head}} ... {{!end}}
//
// Each becomes a template of that name ("head"), which any page includes
// with {{>head}}; a named template may include others in turn, two levels
// deep.
//
// Page data (`Data`) is a map from names to values, turned into the
// template's dictionary by these rules:
//   - text and numbers are variables: {{Title}}. A text that is not empty
//     also shows the section {{#Title}}...{{/Title}}; an empty one shows
//     {{#no_Title}}. A text made only of letters, digits and "_" shows
//     {{#Page_home}} for the key "Page" with the value "home", so a
//     template can mark the current tab without comparing texts itself.
//   - a bool shows {{#LAN}} when true and {{#no_LAN}} when false.
//   - a nested `Data` is flattened with "_": "App" -> {{#App_NativeNav}}.
//   - a list of `Data` repeats {{#Rows}}...{{/Rows}} once per item, each
//     item's names seen first; an empty list shows {{#no_Rows}}.
//   - `TrustedHTML` passes unescaped, but only where the template asks for
//     markup with {{Icon:x-html}}; any other value in such a place is
//     escaped as text, so a plain text can never pass as markup.
// Values at the top level are seen by included templates as well; lists
// only by the template that repeats them.
//
// Inside a link, {{Id:x-path}} writes a value as one path segment and
// {{Q:x-query}} as one query value, percent-escaped, so a value can add no
// segment or parameter of its own.
//
// Functions are ctemplate modifiers named "x-" + the function's name:
// {{Size:x-bytes}}; the names "html", "path" and "query" are taken by the
// filters above. A function may take a second argument, the top-level
// text named after "=": {{Title:x-highlight=Q}}. A function's result is
// markup inserted as it is, so a function escapes its input itself.
//
// A TemplateSet is immutable after Parse and safe to execute from many
// threads at once.
#ifndef BRM_SERVER_TEMPLATES_H_
#define BRM_SERVER_TEMPLATES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "embed/embed.h"

namespace ctemplate {
class TemplateDictionary;
}

namespace brm::server {

// Markup that the program made itself (icons, highlighted words) and that
// goes into a page without escaping. Never built from outside text
// without escaping that text first.
struct TrustedHTML {
  std::string html;
};

class Data;

class Value {
 public:
  enum class Kind { kBool, kInt, kText, kHTML, kData, kList };

  Value(bool b);                                        // NOLINT
  Value(int64_t i);                                     // NOLINT
  Value(int i) : Value(static_cast<int64_t>(i)) {}      // NOLINT
  Value(std::string s);                                 // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
  Value(const char* s) : Value(std::string(s)) {}       // NOLINT
  Value(TrustedHTML h);                                 // NOLINT
  Value(Data d);                                        // NOLINT
  Value(std::vector<Data> list);                        // NOLINT
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const { return kind_; }
  bool boolean() const { return i_ != 0; }
  int64_t integer() const { return i_; }
  // The text of kText, the markup of kHTML.
  const std::string& text() const { return s_; }
  // kData: one item; kList: the items.
  const std::vector<Data>& items() const { return items_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  std::string s_;
  std::vector<Data> items_;
};

class Data {
 public:
  Data() = default;
  Data(std::initializer_list<std::pair<const std::string, Value>> init)
      : values_(init) {}

  // Sets or replaces the value of key.
  void Set(const std::string& key, Value v);
  // The value of key, or nullptr.
  const Value* Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Get(key) != nullptr; }

  const std::map<std::string, Value, std::less<>>& values() const {
    return values_;
  }

 private:
  std::map<std::string, Value, std::less<>> values_;
};

// A template function: the variable's text and the text of the argument
// named after "=" give the markup to insert.
struct TemplateFunc {
  std::function<std::string(std::string_view in, std::string_view arg)> fn;
  // Whether templates name an argument ({{T:x-highlight=Q}}); a function is
  // used either always with one or always without. A named text that the
  // page does not have is the empty text.
  bool takes_arg = false;
};

class TemplateSet {
 public:
  // Parses every "*.html" file at the top of each tree, and the named
  // templates inside them, with the functions given by name. A template
  // that does not parse fails the whole set ("template <name>: cannot
  // parse"; the template library logs the line and the cause). Two
  // templates of one name are an error too.
  static Result<std::unique_ptr<TemplateSet>> Parse(
      const std::vector<const embed::Tree*>& trees,
      std::map<std::string, TemplateFunc> funcs);

  ~TemplateSet();
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;

  // Executes the template name ("login.html", or a named one) with data
  // into out. A missing template or a failed expansion is an error, and
  // out is then not to be used.
  Result<void> Execute(std::string_view name, const Data& data,
                       std::string* out) const;

  // The names of every template of the set, sorted.
  std::vector<std::string> Names() const;

 private:
  struct Impl;
  static constexpr int kIncludeDepth = 2;
  explicit TemplateSet(std::unique_ptr<Impl> impl);
  void AddIncludes(ctemplate::TemplateDictionary* dict, int depth) const;
  std::unique_ptr<Impl> impl_;
};

// The functions every page template gets: "bytes" (binary units, such as
// "1.5 MB") and "bytesd" (decimal units, such as "120 MB"), each of a
// decimal byte count (any other input gives nothing), and "highlight"
// ({{Title:x-highlight=Q}}: the text escaped, with the words of the query
// named after "=" marked; highlight.h).
std::map<std::string, TemplateFunc> PageFuncs();

}  // namespace brm::server

#endif  // BRM_SERVER_TEMPLATES_H_
