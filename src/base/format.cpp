/*
 * Turns a printf-style format string and a list of typed arguments into text. SprintfList and
 * ErrorfList both hand over to Format, which copies literal runs, parses each directive into a
 * Spec and passes the next argument to FormatOne. That picks the text from the argument's kind and
 * the verb, and Pad then applies the width. The output grows in one string passed down by
 * reference, and no state outlives a call. A mistake in the format string becomes a %! marker in
 * the text, so callers get no failure result.
 */
#include "base/format.h"

#include <cmath>

#include "base/strings.h"
#include "base/utf8.h"

namespace brm {

namespace {

// In width and prec, -1 means not given, which differs from 0: %.0f prints no decimals, while %f
// prints six.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
};

// Width counts runes, not bytes, so a two-byte "é" under %3s still gets two spaces. An unset width
// of -1 is below any length and leaves the body unpadded. Callers pass numeric as false where
// zeros in front would mislead.
void Pad(std::string& out, std::string body, const Spec& spec, bool numeric) {
  int len = static_cast<int>(utf8::RuneCount(body));
  if (spec.width <= len) {
    out += body;
    return;
  }
  int fill = spec.width - len;
  // Tested before zero because "%0-5d" leaves both flags set; the text then goes left with spaces
  // after it.
  if (spec.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (spec.zero && numeric) {
    // Zero padding goes after the sign.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    // For -3 under %05d the fill is 3, giving "-", "000", "3".
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

// Sign and magnitude come separately so that INT64_MIN fits. Each step puts its characters in
// front of the last, so their order fixes the layout: -3054 with %#.4x grows from "bee" to "0bee",
// "0x0bee" and "-0x0bee".
std::string IntText(bool neg, uint64_t mag, char verb, const Spec& spec) {
  std::string digits;
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x':
      base = 16;
      break;
    case 'X':
      base = 16;
      upper = true;
      break;
    case 'o':
      base = 8;
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The loop below yields no digits for zero.
  if (mag == 0) digits = "0";
  while (mag > 0) {
    digits.insert(digits.begin(), set[mag % base]);
    mag /= base;
  }
  if (spec.prec >= 0 && static_cast<int>(digits.size()) < spec.prec) {
    digits.insert(0, spec.prec - digits.size(), '0');
  }
  if (spec.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    // Digits that already start with 0, from the value zero or from precision, get no second one.
    if (base == 8 && digits[0] != '0') digits.insert(0, "0");
  }
  if (neg) {
    digits.insert(digits.begin(), '-');
  } else if (spec.plus) {
    digits.insert(digits.begin(), '+');
  } else if (spec.space) {
    digits.insert(digits.begin(), ' ');
  }
  return digits;
}

// Builds the marker for a verb that does not fit its argument: 42 under %s becomes "%!s(int=42)".
// Flags, width and precision do not affect it.
std::string BadVerb(char verb, const FormatArg& a) {
  std::string type;
  std::string value;
  switch (a.kind()) {
    case FormatArg::Kind::kString:
      type = "string";
      value = std::string(a.str());
      break;
    case FormatArg::Kind::kInt:
      type = "int";
      value = std::to_string(a.i());
      break;
    case FormatArg::Kind::kUint:
      type = "uint";
      value = std::to_string(a.u());
      break;
    case FormatArg::Kind::kDouble:
      type = "float64";
      value = FormatFloat(a.d(), 'g', -1);
      break;
    case FormatArg::Kind::kBool:
      type = "bool";
      value = a.i() ? "true" : "false";
      break;
    case FormatArg::Kind::kError:
      type = "error";
      value = std::string(a.str());
      break;
  }
  return std::string("%!") + verb + "(" + type + "=" + value + ")";
}

void FormatOne(std::string& out, char verb, const Spec& spec,
               const FormatArg& a) {
  using K = FormatArg::Kind;
  switch (a.kind()) {
    case K::kString:
    case K::kError: {
      std::string_view s = a.str();
      switch (verb) {
        case 'v':
        case 's':
        case 'w': {
          std::string body(s);
          if (spec.prec >= 0) {
            // Precision counts runes.
            std::string_view rest = s;
            // Adds up the encoded sizes of the runes kept, so the cut falls between runes: %.1s of
            // "é" keeps both bytes.
            size_t bytes = 0;
            for (int i = 0; i < spec.prec && !rest.empty(); ++i) {
              auto d = utf8::DecodeRune(rest);
              bytes += d.size;
              rest.remove_prefix(d.size);
            }
            body = std::string(s.substr(0, bytes));
          }
          Pad(out, std::move(body), spec, false);
          return;
        }
        case 'q':
          Pad(out, Quote(s), spec, false);
          return;
        case 'x':
        case 'X': {
          std::string hex = HexEncode(s);
          if (verb == 'X') hex = AsciiUpper(hex);
          if (spec.sharp) hex = (verb == 'X' ? "0X" : "0x") + hex;
          Pad(out, std::move(hex), spec, false);
          return;
        }
        default:
          out += BadVerb(verb, a);
          return;
      }
    }
    case K::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(out, a.i() ? "true" : "false", spec, false);
      } else {
        out += BadVerb(verb, a);
      }
      return;
    case K::kInt:
    case K::kUint: {
      bool neg = a.kind() == K::kInt && a.i() < 0;
      // Negating INT64_MIN directly would overflow. Adding 1 first gives 2^63 - 1 after negation,
      // and the last 1 is added back in unsigned arithmetic.
      uint64_t mag = a.kind() == K::kUint ? a.u()
                     : neg ? static_cast<uint64_t>(-(a.i() + 1)) + 1
                           : static_cast<uint64_t>(a.i());
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
          // A given precision turns zero fill off: 42 under %08.3d is five spaces and "042".
          Pad(out, IntText(neg, mag, verb == 'v' ? 'd' : verb, spec), spec,
              spec.prec < 0);
          return;
        case 'c': {
          std::string s;
          utf8::AppendRune(s, static_cast<char32_t>(mag));
          Pad(out, std::move(s), spec, false);
          return;
        }
        case 'q':
          Pad(out, QuoteRune(static_cast<char32_t>(mag)), spec, false);
          return;
        case 'f':
        case 'g':
        case 'e':
          // A float verb on an integer is a bad verb: %!f(int=...).
        default:
          out += BadVerb(verb, a);
          return;
      }
    }
    case K::kDouble: {
      double d = a.d();
      std::string body;
      switch (verb) {
        case 'v':
        case 'g':
          // An unset precision goes through as -1 and asks for the shortest form, whereas f and e
          // fall back to 6 decimals.
          body = FormatFloat(d, 'g', spec.prec);
          break;
        case 'f':
        case 'F':
          body = FormatFloat(d, 'f', spec.prec < 0 ? 6 : spec.prec);
          break;
        case 'e':
          body = FormatFloat(d, 'e', spec.prec < 0 ? 6 : spec.prec);
          break;
        default:
          out += BadVerb(verb, a);
          return;
      }
      if (spec.plus && !body.empty() && body[0] != '-') body.insert(0, "+");
      if (spec.space && !body.empty() && body[0] != '-' && body[0] != '+') {
        body.insert(0, " ");
      }
      // Infinities and NaN are padded with spaces even under the 0 flag.
      Pad(out, std::move(body), spec, std::isfinite(d));
      return;
    }
  }
}

// Makes one pass over the format; next moves on only when a directive takes an argument. If
// wrapped is not null, *wrapped must start out null, because the first %w fills it only then.
std::string Format(std::string_view format,
                   std::initializer_list<FormatArg> args,
                   const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16);
  const FormatArg* next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      size_t at = format.find('%', i);
      if (at == std::string_view::npos) at = format.size();
      out.append(format.substr(i, at - i));
      i = at;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      // Leaving the loop here still reaches the check for unused arguments, so "%" with 1 gives
      // "%!(NOVERB)%!(EXTRA 1)".
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    // Flags may come in any order. A 0 met here is a flag, so "%05d" reads as zero fill and then
    // width 5.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-')
        spec.minus = true;
      else if (f == '+')
        spec.plus = true;
      else if (f == '#')
        spec.sharp = true;
      else if (f == '0')
        spec.zero = !spec.minus;
      else if (f == ' ')
        spec.space = true;
      else
        break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A '.' without digits means precision 0.
      spec.prec = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.prec = spec.prec * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // Handled before the argument check, since "%%" takes no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    const FormatArg& a = *next++;
    if (verb == 'w') {
      // The argument is already taken, so the directives after a misused %w still line up with
      // theirs.
      if (a.kind() != FormatArg::Kind::kError) {
        out += BadVerb(verb, a);
        continue;
      }
      if (wrapped != nullptr && *wrapped == nullptr) *wrapped = a.err();
    }
    FormatOne(out, verb, spec, a);
  }
  if (next != args.end()) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; next != args.end(); ++next) {
      if (!first) out += ", ";
      first = false;
      std::string v;
      FormatOne(v, 'v', Spec{}, *next);
      out += v;
    }
    out += ")";
  }
  return out;
}

}  // namespace

std::string SprintfList(std::string_view format,
                        std::initializer_list<FormatArg> args) {
  return Format(format, args, nullptr);
}

// FormatArg keeps the address of the caller's error, so wrapped is valid only while the arguments
// live, which covers this call. With several %w the text shows them all, but only the first
// becomes the cause.
Error ErrorfList(std::string_view format,
                 std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string text = Format(format, args, &wrapped);
  if (wrapped != nullptr) return Error(std::move(text), *wrapped);
  return Error(std::move(text));
}

}  // namespace brm
