// HTTP header lists.
//
// `Headers` keeps header fields in the order they were added, because order
// is visible on the wire and in recorded requests, and looks names up without
// regard to letter case, as HTTP requires. A name may repeat; `get` returns the
// first value and `get_all` every value in order.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// Whether `text` is an HTTP token (a method or a header name): not empty, and
// letters, digits and !#$%&'*+-.^_`|~ only.
bool is_http_token(std::string_view text);

// Raises `morv_core::ValueError` for a header name that is not an HTTP token
// or a value holding CR, LF or NUL, which would let the value write further
// header lines. The message names the header but never shows its value.
void validate_header(std::string_view name, std::string_view value);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields);

  // Appends a field, keeping any earlier field of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of this name with one field, placed where the first
  // one was (or at the end when there was none).
  void set(std::string name, std::string value);
  // Room for `count` fields in all, for a caller that knows how many come.
  void reserve(std::size_t count) { fields_.reserve(count); }
  // Removes every field of this name; returns how many were removed.
  std::size_t remove(std::string_view name);

  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> get_all(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<Field>& fields() const noexcept { return fields_; }
  std::vector<Field>::const_iterator begin() const noexcept { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const noexcept { return fields_.end(); }
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }

  // Lower-cased names to values; repeated names are joined with ", ", as an
  // HTTP client library presents them to error handlers.
  std::map<std::string, std::string> to_map() const;

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace platform::http
