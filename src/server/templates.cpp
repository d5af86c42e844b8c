#include "server/templates.h"

#include <ctemplate/per_expand_data.h>
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>
#include <ctemplate/template_modifiers.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/url.h"
#include "server/highlight.h"

namespace brm::server {

Value::Value(bool b) : kind_(Kind::kBool), i_(b ? 1 : 0) {}
Value::Value(int64_t i) : kind_(Kind::kInt), i_(i) {}
Value::Value(std::string s) : kind_(Kind::kText), s_(std::move(s)) {}
Value::Value(TrustedHTML h) : kind_(Kind::kHTML), s_(std::move(h.html)) {}
Value::Value(Data d) : kind_(Kind::kData) { items_.push_back(std::move(d)); }
Value::Value(std::vector<Data> list)
    : kind_(Kind::kList), items_(std::move(list)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

void Data::Set(const std::string& key, Value v) {
  values_.insert_or_assign(key, std::move(v));
}

const Value* Data::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

namespace {

// Every template is parsed in auto-escape mode for HTML; the pragma is put
// in front by the loader so that no file can leave it out.
constexpr std::string_view kPragma = "{{%AUTOESCAPE context=\"HTML\"}}";
constexpr std::string_view kDefine = "{{!define ";
constexpr std::string_view kEnd = "{{!end}}";

// What a modifier finds in the expansion's data: the set's functions, the
// trusted markup of this page and the top-level texts that functions take
// as their argument.
constexpr char kFuncsKey[] = "brm:funcs";
constexpr char kExpansionKey[] = "brm:expansion";

struct Expansion {
  // Markup by token; the dictionary holds the token.
  std::map<std::string, std::string, std::less<>> trusted;
  // Top-level texts by name, for function arguments.
  std::map<std::string, std::string, std::less<>> texts;
};

const Expansion* ExpansionOf(const ctemplate::PerExpandData* ped) {
  if (ped == nullptr) return nullptr;
  return static_cast<const Expansion*>(ped->LookupForModifiers(kExpansionKey));
}

// {{X:x-html}}: the page's trusted markup for the token in X, anything else
// escaped as text.
class TrustedModifier : public ctemplate::TemplateModifier {
 public:
  void Modify(const char* in, size_t n, const ctemplate::PerExpandData* ped,
              ctemplate::ExpandEmitter* out,
              const std::string& /*arg*/) const override {
    const Expansion* e = ExpansionOf(ped);
    if (e != nullptr) {
      auto it = e->trusted.find(std::string_view(in, n));
      if (it != e->trusted.end()) {
        out->Emit(it->second);
        return;
      }
    }
    ctemplate::html_escape.Modify(in, n, ped, out, "");
  }
};

// {{X:x-NAME}} and {{X:x-NAME=ARG}}: the set's function NAME.
class FuncModifier : public ctemplate::TemplateModifier {
 public:
  explicit FuncModifier(std::string name) : name_(std::move(name)) {}
  void Modify(const char* in, size_t n, const ctemplate::PerExpandData* ped,
              ctemplate::ExpandEmitter* out,
              const std::string& arg) const override {
    if (ped == nullptr) return;
    const auto* funcs = static_cast<const std::map<std::string, TemplateFunc>*>(
        ped->LookupForModifiers(kFuncsKey));
    if (funcs == nullptr) return;
    auto f = funcs->find(name_);
    if (f == funcs->end()) return;
    std::string_view arg_text;
    if (const Expansion* e = ExpansionOf(ped); e != nullptr && !arg.empty()) {
      // ctemplate hands the argument with its "=".
      auto t = e->texts.find(std::string_view(arg).substr(1));
      if (t != e->texts.end()) arg_text = t->second;
    }
    out->Emit(f->second.fn(std::string_view(in, n), arg_text));
  }

 private:
  std::string name_;
};

// {{X:x-path}} and {{X:x-query}}: X as one path segment or one query
// value, percent-escaped. The auto-escaper still escapes the result for
// its place, as for any text.
class EscapeModifier : public ctemplate::TemplateModifier {
 public:
  explicit EscapeModifier(std::string (*escape)(std::string_view))
      : escape_(escape) {}
  void Modify(const char* in, size_t n, const ctemplate::PerExpandData*,
              ctemplate::ExpandEmitter* out,
              const std::string& /*arg*/) const override {
    out->Emit(escape_(std::string_view(in, n)));
  }

 private:
  std::string (*escape_)(std::string_view);
};

// ctemplate keeps modifiers in one process-wide table; each name is
// registered once and dispatches to the function of the set that expands.
Mutex registry_mu;

void RegisterModifiers(const std::map<std::string, TemplateFunc>& funcs) {
  static auto* done = new std::set<std::string>;
  MutexLock lock(&registry_mu);
  if (done->insert("html").second) {
    ctemplate::AddXssSafeModifier("x-html", new TrustedModifier);
    ctemplate::AddModifier("x-path", new EscapeModifier(&PathEscape));
    ctemplate::AddModifier("x-query", new EscapeModifier(&QueryEscape));
  }
  for (const auto& [name, fn] : funcs) {
    if (!done->insert(name).second) continue;
    // The table's name of a modifier that takes an argument ends in "=".
    std::string modifier = "x-" + name + (fn.takes_arg ? "=" : "");
    ctemplate::AddXssSafeModifier(modifier.c_str(), new FuncModifier(name));
  }
}

bool IsNameText(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Fills one dictionary from data. top: the values are template-global, so
// included templates see them too.
class DictFiller {
 public:
  explicit DictFiller(Expansion* e) : e_(e) {}

  void Fill(ctemplate::TemplateDictionary* dict, const Data& data, bool top,
            const std::string& prefix) {
    for (const auto& [key, v] : data.values()) {
      std::string name = prefix + key;
      switch (v.kind()) {
        case Value::Kind::kBool:
          Show(dict, v.boolean() ? name : "no_" + name, top);
          break;
        case Value::Kind::kInt:
          Set(dict, name, std::to_string(v.integer()), top);
          break;
        case Value::Kind::kText:
          Set(dict, name, v.text(), top);
          Show(dict, v.text().empty() ? "no_" + name : name, top);
          if (IsNameText(v.text())) Show(dict, name + "_" + v.text(), top);
          if (top && prefix.empty()) e_->texts[name] = v.text();
          break;
        case Value::Kind::kHTML: {
          std::string token =
              "brm-trusted-" + std::to_string(e_->trusted.size());
          e_->trusted[token] = v.text();
          Set(dict, name, token, top);
          Show(dict, v.text().empty() ? "no_" + name : name, top);
          break;
        }
        case Value::Kind::kData:
          Fill(dict, v.items().front(), top, name + "_");
          break;
        case Value::Kind::kList:
          if (v.items().empty()) Show(dict, "no_" + name, top);
          for (const Data& item : v.items()) {
            Fill(dict->AddSectionDictionary(name), item, false, "");
          }
          break;
      }
    }
  }

 private:
  static void Set(ctemplate::TemplateDictionary* dict, const std::string& name,
                  const std::string& value, bool top) {
    if (top) {
      dict->SetTemplateGlobalValue(name, value);
    } else {
      dict->SetValue(name, value);
    }
  }
  static void Show(ctemplate::TemplateDictionary* dict, const std::string& name,
                   bool top) {
    if (top) {
      dict->ShowTemplateGlobalSection(name);
    } else {
      dict->ShowSection(name);
    }
  }

  Expansion* e_;
};

struct Source {
  std::string name;
  std::string body;
};

// Splits one file into its own body and its named templates.
Result<std::vector<Source>> Split(std::string_view file,
                                  std::string_view text) {
  std::vector<Source> out;
  std::string body;
  size_t pos = 0;
  while (true) {
    size_t start = text.find(kDefine, pos);
    if (start == std::string_view::npos) {
      body += text.substr(pos);
      break;
    }
    body += text.substr(pos, start - pos);
    size_t name_end = text.find("}}", start);
    if (name_end == std::string_view::npos) {
      return Errorf("template %s: unclosed define", file);
    }
    std::string name(TrimSpace(text.substr(start + kDefine.size(),
                                           name_end - start - kDefine.size())));
    if (!IsNameText(name)) {
      return Errorf("template %s: bad template name %q", file, name);
    }
    size_t end = text.find(kEnd, name_end);
    if (end == std::string_view::npos) {
      return Errorf("template %s: define %s has no end", file, name);
    }
    std::string_view inner = text.substr(name_end + 2, end - name_end - 2);
    if (inner.find(kDefine) != std::string_view::npos) {
      return Errorf("template %s: define inside define %s", file, name);
    }
    out.push_back({name, std::string(inner)});
    pos = end + kEnd.size();
  }
  out.push_back({std::string(file), std::move(body)});
  return out;
}

}  // namespace

struct TemplateSet::Impl {
  // Parses the templates of tree into the cache.
  Result<void> Add(const embed::Tree& tree, std::set<std::string>* seen);

  ctemplate::TemplateCache cache;
  std::map<std::string, TemplateFunc> funcs;
  std::vector<std::string> names;
};

TemplateSet::TemplateSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TemplateSet::~TemplateSet() = default;

Result<std::unique_ptr<TemplateSet>> TemplateSet::Parse(
    const std::vector<const embed::Tree*>& trees,
    std::map<std::string, TemplateFunc> funcs) {
  RegisterModifiers(funcs);
  auto impl = std::make_unique<Impl>();
  impl->funcs = std::move(funcs);
  std::set<std::string> seen;
  for (const embed::Tree* tree : trees) {
    BRM_RETURN_IF_ERROR(impl->Add(*tree, &seen));
  }
  std::sort(impl->names.begin(), impl->names.end());
  impl->cache.Freeze();
  return std::unique_ptr<TemplateSet>(new TemplateSet(std::move(impl)));
}

Result<void> TemplateSet::Impl::Add(const embed::Tree& tree,
                                    std::set<std::string>* seen) {
  BRM_ASSIGN_OR_RETURN(std::vector<std::string> files, tree.Glob("*.html"));
  for (const std::string& file : files) {
    BRM_ASSIGN_OR_RETURN(std::string_view text, tree.ReadFile(file));
    BRM_ASSIGN_OR_RETURN(std::vector<Source> sources, Split(file, text));
    for (const Source& s : sources) {
      if (!seen->insert(s.name).second) {
        return Errorf("template %s: defined twice", s.name);
      }
      std::string body = std::string(kPragma) + s.body;
      if (!cache.StringToTemplateCache(s.name, body, ctemplate::DO_NOT_STRIP)) {
        return Errorf("template %s: cannot parse", s.name);
      }
      names.push_back(s.name);
    }
  }
  return Ok();
}

Result<void> TemplateSet::Execute(std::string_view name, const Data& data,
                                  std::string* out) const {
  if (!std::binary_search(impl_->names.begin(), impl_->names.end(), name)) {
    return Errorf("template %q is not defined", name);
  }
  Expansion e;
  ctemplate::TemplateDictionary dict("page");
  DictFiller(&e).Fill(&dict, data, true, "");
  AddIncludes(&dict, kIncludeDepth);
  ctemplate::PerExpandData ped;
  ped.InsertForModifiers(kFuncsKey, &impl_->funcs);
  ped.InsertForModifiers(kExpansionKey, &e);
  out->clear();
  if (!impl_->cache.ExpandWithData(std::string(name), ctemplate::DO_NOT_STRIP,
                                   &dict, &ped, out)) {
    return Errorf("template %s: expansion failed", name);
  }
  return Ok();
}

void TemplateSet::AddIncludes(ctemplate::TemplateDictionary* dict,
                              int depth) const {
  // An include marker is looked up only in the dictionaries of its own
  // template, so each included template gets the includes it may use in
  // turn. Included templates see the top-level values through the
  // template-global scope.
  if (depth == 0) return;
  for (const std::string& n : impl_->names) {
    if (n.find('.') != std::string::npos) continue;  // a file, not a name
    ctemplate::TemplateDictionary* sub = dict->AddIncludeDictionary(n);
    sub->SetFilename(n);
    AddIncludes(sub, depth - 1);
  }
}

std::vector<std::string> TemplateSet::Names() const { return impl_->names; }

std::map<std::string, TemplateFunc> PageFuncs() {
  auto count = [](std::string_view in) -> std::optional<int64_t> {
    return ParseInt(in);
  };
  return {
      {"bytes", {[count](std::string_view in, std::string_view) -> std::string {
         auto n = count(in);
         return n ? HumanBytes(*n) : "";
       }}},
      {"bytesd",
       {[count](std::string_view in, std::string_view) -> std::string {
         auto n = count(in);
         return n ? DecimalBytes(*n) : "";
       }}},
      {"highlight",
       {[](std::string_view in, std::string_view query) -> std::string {
          return Highlight(in, query);
        },
        /*takes_arg=*/true}},
  };
}

}  // namespace brm::server
