// Errors as values.
//
// An Error is an immutable chain of causes: each link has the whole text that
// is shown to the user, an optional wrapped cause, and optionally an identity
// (a sentinel), an errno value or a typed payload. Wrapping keeps the cause
// recognisable: Is() and As() search the whole chain, so callers test for
// "does not exist" or "the download stopped" by identity, never by text.
//
// Result<T> holds either a T or an Error; Result<void> is the error-or-nothing
// return of an operation. Errors are cheap to copy (one shared pointer) and
// safe to share between threads.
#ifndef BRM_BASE_ERROR_H_
#define BRM_BASE_ERROR_H_

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>

namespace brm {

class Error {
 public:
  // A new error with the given text and no cause.
  explicit Error(std::string text);
  // A new error with the given text that wraps cause (text is the whole text;
  // it usually, but need not, contain the cause's text).
  Error(std::string text, Error cause);

  // A sentinel: an error value recognised by identity. Define sentinels once,
  // e.g. `inline const Error ErrStopped = Error::Sentinel("the download
  // stopped");`
  static Error Sentinel(std::string text) { return Error(std::move(text)); }

  // The failure of a system call: text as given, recognised by Errno() and by
  // Is(err, ErrNotExist) for ENOENT, Is(err, ErrExist) for EEXIST and
  // Is(err, ErrPermission) for EACCES/EPERM.
  static Error FromErrno(std::string text, int errno_value);
  // "<op>: <reason>", the form of a failed system call ("fork: resource
  // temporarily unavailable").
  static Error Syscall(std::string_view op, int errno_value);
  // "<op> <path>: <reason>", the form of a failed file operation.
  static Error PathError(std::string_view op, std::string_view path,
                         int errno_value);

  // A typed error: As<T>() finds the payload anywhere in the chain.
  template <typename T>
  static Error WithPayload(std::string text, T payload,
                           std::optional<Error> cause = std::nullopt) {
    auto rep = std::make_shared<Rep>();
    rep->text = std::move(text);
    rep->payload = std::make_shared<const T>(std::move(payload));
    rep->payload_type = std::type_index(typeid(T));
    if (cause) rep->cause = std::move(cause->rep_);
    return Error(std::shared_ptr<const Rep>(std::move(rep)));
  }

  // An error that wraps two causes (Errorf("%w: %w", first, second) makes
  // one): text as given; Is(), As() and Errno() search first's chain, then
  // second's; Unwrap() gives first.
  static Error Join(std::string text, Error first, Error second);

  const std::string& text() const { return rep_->text; }
  // The wrapped cause, if any (the first one of a Join).
  std::optional<Error> Unwrap() const;
  // The first errno value in the chain, or 0.
  int Errno() const;

  // True iff this error or any cause it wraps is target (same identity), or
  // target is one of the errno sentinels and the chain holds a matching errno.
  bool Is(const Error& target) const;

  // The first payload of type T in the chain, or nullptr.
  template <typename T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(std::type_index(typeid(T))));
  }

  // Identity comparison (not text comparison).
  bool operator==(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> cause;
    // The second cause of a Join, searched after the whole of cause.
    std::shared_ptr<const Rep> also;
    int errno_value = 0;
    std::shared_ptr<const void> payload;
    std::type_index payload_type = std::type_index(typeid(void));
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  const void* FindPayload(std::type_index type) const;

  std::shared_ptr<const Rep> rep_;
};

// The text of an errno value in the lower case of every error text ("no
// such file or directory"); glibc capitalises the first word.
std::string ErrnoText(int errno_value);

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }
template <typename T>
const T* As(const Error& err) {
  return err.As<T>();
}

// Sentinels of the platform's common failures, matched by errno as well.
extern const Error ErrNotExist;    // "file does not exist" (ENOENT)
extern const Error ErrExist;       // "file already exists" (EEXIST)
extern const Error ErrPermission;  // "permission denied" (EACCES, EPERM)
// A read that found fewer bytes than it needed ("unexpected EOF").
extern const Error ErrUnexpectedEOF;
// Context endings.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

// Result<T>: a value or an error. Result<void>: success or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error)
      : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <typename U, typename = std::enable_if_t<
                            std::is_constructible_v<T, U&&> &&
                            !std::is_same_v<std::decay_t<U>, T> &&
                            !std::is_same_v<std::decay_t<U>, Error>>>
  Result(U&& value)  // NOLINT
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return *std::get_if<0>(&Checked()); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::move(*std::get_if<0>(&Checked())); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T other) const& { return ok() ? value() : std::move(other); }

  // REQUIRES: !ok().
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error>& Checked() {
    if (v_.index() != 0) std::get<0>(v_);  // throws bad_variant_access
    return v_;
  }
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// The successful Result<void>.
inline Result<void> Ok() { return Result<void>(); }

}  // namespace brm

// Returns the error of expr (a Result) from the enclosing function.
#define BRM_RETURN_IF_ERROR(expr)                      \
  do {                                                 \
    auto brm_status_ = (expr);                         \
    if (!brm_status_.ok()) return brm_status_.error(); \
  } while (0)

#define BRM_CONCAT_INNER_(a, b) a##b
#define BRM_CONCAT_(a, b) BRM_CONCAT_INNER_(a, b)
// BRM_ASSIGN_OR_RETURN(auto x, Foo()): binds the value or returns the error.
#define BRM_ASSIGN_OR_RETURN(lhs, expr) \
  BRM_ASSIGN_OR_RETURN_IMPL_(BRM_CONCAT_(brm_result_, __LINE__), lhs, expr)
#define BRM_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.error();               \
  lhs = std::move(tmp).value()

#endif  // BRM_BASE_ERROR_H_
