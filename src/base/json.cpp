/*
 * Reads JSON text into values, writes values back as text, and looks up object members by type.
 * Parse bounds the nesting and repairs the UTF-8 before the library sees the text, and turns the
 * library's exceptions into Error results. Dump and DumpIndent share one recursive writer that
 * appends to a single string and differ only in the indent they pass. The typed getters go through
 * Find, so they share its matching of names, and report a missing or unsuitable member as nullopt.
 */
#include "base/json.h"

#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"

namespace brm::json {

namespace {

// Copying, comparing and writing a value recurse once per level, so a
// hostile text of a few kilobytes of brackets would overflow the stack of
// whatever thread touches it next. Thread stacks are fixed (and hold far
// fewer levels under the sanitizers), and no file or peer of ours nests
// beyond a handful, so 1000 levels is a safe bound with room to spare.
constexpr int kMaxDepth = 1000;

// Counts open brackets in one pass without recursion, so the check itself can't exhaust the stack.
// Exactly 1000 open levels pass and the 1001st is refused. Whether brackets pair up is left to the
// parser.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" doesn't end the string. Otherwise
        // brackets later in the string would be counted as nesting.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  if (TooDeep(text)) {
    return Error("json: exceeded max depth of " + std::to_string(kMaxDepth));
  }
  std::string clean = utf8::ReplaceInvalid(text);
  try {
    // parse throws on malformed text, empty text included, and on numbers beyond a double's range
    // such as 1e999. The handler below catches the library's base exception, so these all come
    // back as an Error.
    return Value::parse(clean);
  } catch (const Value::exception& e) {
    std::string msg = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!msg.empty() && msg[0] == '[') {
      size_t end = msg.find("] ");
      if (end != std::string::npos) msg = msg.substr(end + 2);
    }
    return Error("json: " + msg);
  }
}

namespace {

// Appends s as a quoted JSON string. ASCII is handled byte by byte, anything else one code point
// at a time, and bytes that are not valid UTF-8 are replaced, so the output stays valid even for
// values that never went through Parse.
void WriteString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s);
    // The size tells a bad byte from a real U+FFFD in the text, which takes three bytes and is
    // copied below as it is.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  out.push_back('"');
}

void WriteFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  double a = std::fabs(f);
  char fmt = 'f';
  // Zero is excluded because it is below 1e-6 and would otherwise get an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  std::string t = FormatFloat(f, fmt, -1);
  if (fmt == 'e') {
    size_t n = t.size();
    // Drops the padding zero of a one-digit negative exponent: "1e-07" has n = 5, the zero is at
    // index 3, and "1e-7" remains. Positive exponents start at 21, so they have no such zero.
    if (n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') {
      t.erase(n - 2, 1);
    }
  }
  out += t;
}

// depth is the level of v itself: its members are indented one level further and its closing
// bracket returns to depth. With indent 2, members of a container at depth 1 get four spaces. A
// negative indent turns off line breaks and the space after the colon. The recursion has no limit
// of its own; Parse's bound covers parsed values but not ones built in code.
void Write(std::string& out, const Value& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      WriteFloat(out, v.get<double>());
      return;
    case Value::value_t::string:
      WriteString(out, v.get_ref<const std::string&>());
      return;
    // JSON has no form for raw bytes, so their content is not written.
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      // Returning early keeps an empty array as "[]" in indented output too, instead of splitting
      // the brackets over two lines.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        Write(out, item, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        WriteString(out, it.key());
        out += indent < 0 ? ":" : ": ";
        Write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

std::string Dump(const Value& v) {
  std::string out;
  Write(out, v, -1, 0);
  return out;
}

std::string DumpIndent(const Value& v) {
  std::string out;
  Write(out, v, 2, 0);
  return out;
}

// The exact lookup must come first: for key "name" in {"Name":1,"name":2} it finds 2, while the
// scan alone would stop at 1. Among members that differ from key only in case, the first in order
// wins. The result points into obj, so it must not be used after obj is changed or destroyed.
const Value* Find(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (utf8::EqualFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

std::optional<std::string> GetString(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> GetInt(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // Refuses fractions, infinities and NaN, which is unequal to itself. The bound lies just under
    // 2^63, about 9.223e18, so the cast below can't overflow; 3.0 gives 3 and 3.5 gives nullopt.
    if (d != std::floor(d) || std::fabs(d) > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> GetDouble(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  // Integers are accepted as well, which matters because a float such as 1.0 is written as "1" and
  // reads back as an integer. Integers beyond 2^53 may be rounded.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> GetBool(const Value& obj, std::string_view key) {
  const Value* v = Find(obj, key);
  // No conversion is made: 1 or "true" gives nullopt.
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<Time> GetTime(const Value& obj, std::string_view key) {
  auto s = GetString(obj, key);
  if (!s) return std::nullopt;
  auto t = Time::ParseRFC3339(*s);
  if (!t.ok()) return std::nullopt;
  return *t;
}

std::string_view KindOf(const Value& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  // Binary and discarded values end up here too, in line with Write, which puts out null for them.
  return "null";
}

Error TypeError(const Value& v, std::string_view where, std::string_view type) {
  return Error("json: cannot unmarshal " + std::string(KindOf(v)) +
               " into field " + std::string(where) + " of type " +
               std::string(type));
}

Value StringList(const std::optional<std::vector<std::string>>& list) {
  if (!list) return Value();
  // Starting from an explicit array makes a present but empty list come out as [], since a default
  // Value would stay null.
  Value arr = Value::array();
  for (const auto& s : *list) arr.push_back(s);
  return arr;
}

}  // namespace brm::json
