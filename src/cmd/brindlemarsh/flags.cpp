/*
 * Defines typed flags, parses arguments into them and prints their listing. Each definition stores
 * a Flag that starts with its default and hands back a pointer into it; Parse writes to the same
 * Flag, so callers read the results through those pointers afterwards. Flags must be defined
 * before Parse, which treats a name it does not find as an error. Bad input goes through Fail,
 * which prints its own line and then the usage.
 */
#include "cmd/brindlemarsh/flags.h"

#include <cstdint>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"

namespace brm::cli {

bool ParseBoolWord(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" ||
      s == "True") {
    *out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" ||
      s == "False") {
    *out = false;
    return true;
  }
  return false;
}

FlagSet::FlagSet(std::string name, Writer out)
    : name_(std::move(name)), out_(std::move(out)) {}

std::string* FlagSet::String(const std::string& name, std::string def,
                             std::string usage) {
  // The Flag is on the heap, so p stays good when the unique_ptr moves into the map. Define a name
  // once: a second definition destroys the first Flag, and the pointer to it dangles.
  auto f = std::make_unique<Flag>();
  f->kind = Kind::kString;
  f->usage = std::move(usage);
  f->def_text = def;
  f->s = std::move(def);
  std::string* p = &f->s;
  flags_[name] = std::move(f);
  return p;
}

bool* FlagSet::Bool(const std::string& name, bool def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->kind = Kind::kBool;
  f->usage = std::move(usage);
  f->def_text = def ? "true" : "false";
  f->b = def;
  bool* p = &f->b;
  flags_[name] = std::move(f);
  return p;
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, std::string usage) {
  auto f = std::make_unique<Flag>();
  f->kind = Kind::kInt;
  f->usage = std::move(usage);
  f->def_text = std::to_string(def);
  f->i = def;
  int64_t* p = &f->i;
  flags_[name] = std::move(f);
  return p;
}

bool FlagSet::IsSet(const std::string& name) const {
  return given_.count(name) > 0;
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    // A back-quoted word in the help text names the value; otherwise its type.
    std::string usage = f->usage;
    std::string value_name = f->kind == Kind::kString ? "string"
                             : f->kind == Kind::kInt  ? "int"
                                                      : "";
    // Without a first back quote close is npos as well, so a missing or single quote leaves usage
    // as it is. "model `NAME` to use" gives the value name NAME and the text "model NAME to use".
    size_t open = usage.find('`');
    size_t close = open == std::string::npos ? open : usage.find('`', open + 1);
    if (close != std::string::npos) {
      value_name = usage.substr(open + 1, close - open - 1);
      usage = usage.substr(0, open) + value_name + usage.substr(close + 1);
    }
    if (!value_name.empty()) line += " " + value_name;
    // Four characters or fewer means a one-letter switch without a value name, such as "  -v",
    // whose help fits after a tab. "  -n int" has 8, so its help starts on the next line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += ReplaceAll(usage, "\n", "\n    \t");
    // A default equal to the type's zero value is left out of the listing.
    bool zero = f->kind == Kind::kString ? f->def_text.empty()
                : f->kind == Kind::kBool ? f->def_text == "false"
                                         : f->def_text == "0";
    if (!zero) {
      line += f->kind == Kind::kString ? Sprintf(" (default %q)", f->def_text)
                                       : Sprintf(" (default %v)", f->def_text);
    }
    out_(line + "\n");
  }
}

FlagSet::Outcome FlagSet::Fail(const std::string& line) {
  out_(line + "\n");
  if (usage_) {
    usage_();
  } else {
    out_(Sprintf("Usage of %s:\n", name_));
    PrintDefaults();
  }
  return Outcome::kError;
}

// Stores value in f and returns an empty string, or returns the reason it was refused and leaves
// f's value as it was.
std::string FlagSet::Set(Flag& f, const std::string& value) {
  switch (f.kind) {
    case Kind::kString:
      f.s = value;
      return "";
    case Kind::kBool: {
      bool b;
      // The flag library reports every bad switch value as a parse error.
      if (!ParseBoolWord(value, &b)) return "parse error";
      f.b = b;
      return "";
    }
    case Kind::kInt: {
      int64_t v = 0;
      switch (ParseIntBase0(value, &v)) {
        case NumError::kSyntax:
          return "parse error";
        case NumError::kRange:
          return "value out of range";
        case NumError::kNone:
          break;
      }
      f.i = v;
      return "";
    }
  }
  return "";
}

void FlagSet::ParseOrExit(const std::vector<std::string>& args) {
  switch (Parse(args)) {
    case Outcome::kHelp:
      // std::exit does not unwind the stack, so the destructors of the callers' local objects do
      // not run.
      std::exit(0);
    case Outcome::kError:
      std::exit(2);
    case Outcome::kOk:
      break;
  }
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  auto help = [&] {
    if (usage_) {
      usage_();
    } else {
      out_(Sprintf("Usage of %s:\n", name_));
      PrintDefaults();
    }
    return Outcome::kHelp;
  };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" is too short to be a flag and stays in rest_ as an ordinary argument.
    if (s.size() < 2 || s[0] != '-') break;
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(minuses);
    // Three dashes are refused here: "---x" leaves the name "-x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(Sprintf("bad flag syntax: %s", Excerpt(s)));
    }
    ++i;
    bool has_value = false;
    std::string value;
    size_t eq = name.find('=');
    if (eq != std::string::npos && eq > 0) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // The lookup comes before the help check, so a set that defines its own "h" or "help" gets it
    // as a normal flag.
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return help();
      return Fail(Sprintf("flag provided but not defined: -%s", Excerpt(name)));
    }
    Flag& f = *it->second;
    if (f.kind == Kind::kBool) {
      if (has_value) {
        std::string err = Set(f, value);
        if (!err.empty())
          return Fail(Sprintf("invalid boolean value %q for -%s: %v",
                              Excerpt(value), name, err));
      } else {
        f.b = true;
      }
    } else {
      // The next argument is taken whatever it looks like, so "-n -3" sets -3. "-model=" already
      // has a value, the empty one, and takes nothing more.
      if (!has_value && i < args.size()) {
        value = args[i++];
        has_value = true;
      }
      if (!has_value)
        return Fail(Sprintf("flag needs an argument: -%s", Excerpt(name)));
      std::string err = Set(f, value);
      if (!err.empty())
        return Fail(Sprintf("invalid value %q for flag -%s: %v", Excerpt(value),
                            name, err));
    }
    given_[name] = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

}  // namespace brm::cli
