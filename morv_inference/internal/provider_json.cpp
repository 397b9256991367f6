/*
 * Reads members out of JSON answers whose shape cannot be relied on. Optional reads go through
 * `optional_member`, which turns an absent member or a non-object into a null, so the text and
 * type readers need no checks of their own for either. Required reads go through
 * `required_member`, which throws instead.
 */
#include "morv_inference/internal/provider_json.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::internal {

using morv_core::Json;

const Json& optional_member(const Json& object, std::string_view name) {
  // Static because the result is a reference: a local null would be gone before the caller could
  // read it.
  static const Json kAbsent;
  if (!object.is_object()) {
    return kAbsent;
  }
  // The member names compare with the view itself: no key is built per read.
  auto it = object.find(name);
  return it == object.end() ? kAbsent : *it;
}

std::string optional_text(const Json& object, std::string_view name) {
  return std::string(optional_text_view(object, name));
}

std::string_view optional_text_view(const Json& object, std::string_view name) {
  const Json& value = optional_member(object, name);
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>())
                           : std::string_view();
}

const Json& required_member(const Json& record, std::string_view name) {
  const auto found = record.is_object() ? record.find(name) : record.end();
  // A record that is not an object gives its own end as well, hence the same KeyError as an absent
  // member.
  if (found == record.end()) {
    throw morv_core::KeyError(morv_core::py_repr_str(name));
  }
  return *found;
}

std::string required_text(const Json& record, std::string_view name) {
  const Json& value = required_member(record, name);
  // A member that is present but null passes `required_member` and fails here, with TypeError
  // rather than KeyError.
  if (!value.is_string()) {
    throw morv_core::TypeError("the record's " + morv_core::py_repr_str(name) + " is not a string");
  }
  return value.get<std::string>();
}

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool is_truthy(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    // Arrays and objects go by size alone: [] is false, [0] is true.
    default:
      return !value.empty();
  }
}

bool has_type(const Json& item, std::string_view type) {
  return optional_text_view(item, "type") == type;
}

}  // namespace morv_inference::internal
