// HTTP header fields: an ordered list of name-value pairs looked up without
// regard to the letter case of names, as HTTP requires.
//
// A Headers keeps every field in the order it was added (a response with
// two Set-Cookie fields keeps both). It is a plain value; copies share
// nothing.
#ifndef BRM_HTTPMSG_HEADERS_H_
#define BRM_HTTPMSG_HEADERS_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brm::httpmsg {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // The first value of name, or nullopt when there is none.
  std::optional<std::string> Get(std::string_view name) const;
  // The first value of name, or "" when there is none.
  std::string Value(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  // Appends a field.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field of name with one field.
  void Set(std::string_view name, std::string_view value);
  // Removes every field of name.
  void Del(std::string_view name);
  // Appends " " + more to the value of the last field (an obsolete folded
  // continuation line); nothing when there is no field.
  void ExtendLast(std::string_view more);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// The standard reason phrase of a status code ("Not Found"), or "" when the
// code has none. Codes without a registered phrase give "", so a caller
// that needs a status line supplies its own text.
std::string_view StatusText(int code);

}  // namespace brm::httpmsg

#endif  // BRM_HTTPMSG_HEADERS_H_
