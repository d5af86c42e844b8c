// Printf-style formatting of the system's message texts.
//
// The system's texts are written with the verbs %s, %v, %d, %q, %x, %#x,
// %f, %.1f, %c, %t and %w (the text of a wrapped error), so messages are
// produced from the same format strings they are documented with:
//
//   Errorf("pack %s: %w", id, err)      // keeps err recognisable by Is/As
//   Sprintf("%q is not valid", name)    // name in Quote's form
//
// Supported flags: '-', '+', '#', '0', ' ', width and precision. A mistake
// shows in the text instead of failing: a missing argument prints
// "%!d(MISSING)", a verb that does not fit its argument "%!d(string=...)"
// (the verb, then the argument's kind and value). Thread-safe (no state).
#ifndef BRM_BASE_FORMAT_H_
#define BRM_BASE_FORMAT_H_

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/strings.h"

namespace brm {

class FormatArg {
 public:
  enum class Kind { kString, kInt, kUint, kDouble, kBool, kError };

  FormatArg(std::string_view s) : kind_(Kind::kString), s_(s) {}    // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kString), s_(s) {}  // NOLINT
  FormatArg(const char* s) : kind_(Kind::kString), s_(s) {}         // NOLINT
  FormatArg(bool b) : kind_(Kind::kBool), i_(b) {}                  // NOLINT
  FormatArg(char c)
      : kind_(Kind::kInt), i_(static_cast<unsigned char>(c)) {}  // NOLINT
  template <typename I, typename = std::enable_if_t<std::is_integral_v<I> &&
                                                    !std::is_same_v<I, bool> &&
                                                    !std::is_same_v<I, char>>>
  FormatArg(I v) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::kInt;
      i_ = static_cast<int64_t>(v);
    } else {
      kind_ = Kind::kUint;
      u_ = static_cast<uint64_t>(v);
    }
  }
  FormatArg(double d) : kind_(Kind::kDouble), d_(d) {}  // NOLINT
  FormatArg(float d) : kind_(Kind::kDouble), d_(d) {}   // NOLINT
  FormatArg(const Error& e)
      : kind_(Kind::kError), s_(e.text()), err_(&e) {}  // NOLINT
  // A duration prints in FormatDuration's form ("1m30s").
  template <typename Rep, typename Period>
  FormatArg(std::chrono::duration<Rep, Period> d)  // NOLINT
      : kind_(Kind::kString),
        owned_(FormatDuration(
            std::chrono::duration_cast<std::chrono::nanoseconds>(d))) {
    s_ = owned_;
  }
  FormatArg(const FormatArg& other) : FormatArg() { *this = other; }
  FormatArg& operator=(const FormatArg& other) {
    kind_ = other.kind_;
    i_ = other.i_;
    u_ = other.u_;
    d_ = other.d_;
    err_ = other.err_;
    owned_ = other.owned_;
    s_ = other.s_.data() == other.owned_.data() ? std::string_view(owned_)
                                                : other.s_;
    return *this;
  }

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  const Error* err() const { return err_; }

 private:
  FormatArg() = default;

  Kind kind_ = Kind::kString;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  const Error* err_ = nullptr;
  std::string owned_;
};

std::string SprintfList(std::string_view format,
                        std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return SprintfList(format, {FormatArg(args)...});
}

// Errorf formats like Sprintf; the error argument of the first %w becomes the
// wrapped cause, so Is/As see through the new error.
Error ErrorfList(std::string_view format,
                 std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfList(format, {FormatArg(args)...});
}

}  // namespace brm

#endif  // BRM_BASE_FORMAT_H_
