/*
 * Reads typed fields out of JSON objects and turns each mismatch into an error that carries the
 * record name. A reader first checks the shape and depth of the whole object; its typed getters
 * then go through `find` or `required`, test the JSON kind and return a copy. Failures funnel
 * through `fail`, so their texts share one layout. The two printing helpers work apart from this:
 * one joins representations already made, the other builds them from a record's dump.
 */
#include "morv_inference/schema/record.hpp"

#include <cmath>
#include <limits>

#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

// Joins the parts as "record.field: problem", for example "Skill.id: field required".
std::string field_message(std::string_view record, std::string_view field,
                          std::string_view problem) {
  std::string message(record);
  message += '.';
  message += field;
  message += ": ";
  message += problem;
  return message;
}

}  // namespace

// The arguments are views that may die while the exception travels, so the record and field names
// are copied into owned strings.
ValidationError::ValidationError(std::string_view record, std::string_view field,
                                 std::string_view problem)
    : morv_core::ValueError(field_message(record, field, problem)),
      record_(record),
      field_(field) {}

// `field_` is left empty here, which is how a handler tells this kind of error from a field error.
ValidationError::ValidationError(std::string_view record, std::string_view message)
    : morv_core::ValueError(std::string(message)), record_(record) {}

std::string standard_form(std::string_view class_name, std::initializer_list<FieldRepr> fields) {
  std::string text(class_name);
  text += '(';
  bool first = true;
  for (const FieldRepr& field : fields) {
    if (!first)
      text += ", ";
    first = false;
    text += field.name;
    text += '=';
    text += field.repr;
  }
  text += ')';
  return text;
}

std::string Record::repr() const {
  // The dump needs a name of its own: `items()` refers to it for the whole loop.
  Json dump = to_json();
  std::string text = class_name() + "(";
  // A dump that is not an object has no fields to list and prints as the bare "Name()".
  if (dump.is_object()) {
    bool first = true;
    for (const auto& [key, value] : dump.items()) {
      if (!first)
        text += ", ";
      first = false;
      text += key + "=" + morv_core::py_repr(value);
    }
  }
  return text + ")";
}

void require_non_negative(std::int64_t value, std::string_view record, std::string_view field) {
  if (value < 0) {
    throw ValidationError(record, field, "input should be greater than or equal to 0");
  }
}

void reject_extra_keys(const Json& data, std::string_view record,
                       std::initializer_list<std::string_view> fields) {
  // Only the names are compared, not the values, and with an empty `fields` list the first key
  // throws.
  for (const auto& [key, value] : data.items()) {
    bool known = false;
    for (std::string_view field : fields) {
      known = known || key == field;
    }
    if (!known) {
      throw ValidationError(record, key, "extra inputs are not permitted");
    }
  }
}

// The reader keeps a reference to `data` and a view of the record name, so both must outlive it.
FieldReader::FieldReader(const Json& data, std::string_view record) : data_(data), record_(record) {
  if (!data_.is_object()) {
    throw ValidationError(record_, std::string(record_) + ": input should be a valid dictionary");
  }
  // Reading a field copies it, and copying JSON recurses once per level.
  morv_core::check_json_depth(data_);
}

// A key that holds null is found and gives a pointer to that null. The pointer leads into the
// caller's JSON, not to a copy.
const Json* FieldReader::find(std::string_view field) const {
  auto it = data_.find(field);
  return it == data_.end() ? nullptr : &*it;
}

void FieldReader::fail(std::string_view field, std::string_view problem) const {
  throw ValidationError(record_, field, problem);
}

const Json& FieldReader::required(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr)
    fail(field, "field required");
  return *value;
}

// The fallback stands in for an absent key only. An explicit null fails here, unlike in
// `optional_string`.
std::string FieldReader::string(std::string_view field, std::string fallback) const {
  const Json* value = find(field);
  if (value == nullptr)
    return fallback;
  if (!value->is_string())
    fail(field, "input should be a valid string");
  return value->get<std::string>();
}

std::string FieldReader::required_string(std::string_view field) const {
  const Json& value = required(field);
  if (!value.is_string())
    fail(field, "input should be a valid string");
  return value.get<std::string>();
}

std::optional<std::string> FieldReader::optional_string(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  if (!value->is_string())
    fail(field, "input should be a valid string");
  return value->get<std::string>();
}

std::int64_t FieldReader::to_integer(std::string_view field, const Json& value) const {
  if (value.is_number_integer()) {
    // An unsigned value above the signed maximum, such as 9223372036854775808, would turn negative
    // in the conversion below, so it is refused first.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(field, "input should be a valid integer");
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // A whole float such as 3.0 is taken as the integer it names.
    double number = value.get<double>();
    // The bound lies just under the signed 64-bit maximum of about 9.22e18, which keeps the cast
    // defined. So 3.0 gives 3, while 3.5 and 1e19 fail.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e18) {
      return static_cast<std::int64_t>(number);
    }
    fail(field, "input should be a valid integer, got a number with a fractional part");
  }
  // Null, booleans and text end here: "3" is not parsed as a number. No return follows because
  // `fail` never returns.
  fail(field, "input should be a valid integer");
}

std::int64_t FieldReader::integer(std::string_view field, std::int64_t fallback) const {
  const Json* value = find(field);
  return value == nullptr ? fallback : to_integer(field, *value);
}

std::int64_t FieldReader::non_negative_integer(std::string_view field,
                                               std::int64_t fallback) const {
  // A fallback passes through the same sign check as a value read from the data, so a negative one
  // throws when the key is absent.
  std::int64_t result = integer(field, fallback);
  require_non_negative(result, record_, field);
  return result;
}

std::optional<std::int64_t> FieldReader::optional_integer(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  return to_integer(field, *value);
}

std::optional<double> FieldReader::optional_number(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr || value->is_null())
    return std::nullopt;
  // Integers count as numbers too, so 2 reads as 2.0.
  if (!value->is_number())
    fail(field, "input should be a valid number");
  return value->get<double>();
}

bool FieldReader::boolean(std::string_view field, bool fallback) const {
  const Json* value = find(field);
  if (value == nullptr)
    return fallback;
  if (!value->is_boolean())
    fail(field, "input should be a valid boolean");
  return value->get<bool>();
}

Json FieldReader::mapping(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr)
    return Json::object();
  if (!value->is_object())
    fail(field, "input should be a valid dictionary");
  return *value;
}

Json FieldReader::required_mapping(std::string_view field) const {
  const Json& value = required(field);
  if (!value.is_object())
    fail(field, "input should be a valid dictionary");
  return value;
}

// Only the container is checked. The kinds of the items are left to the caller, as
// `StreamBuffer::from_json` shows.
Json FieldReader::list(std::string_view field) const {
  const Json* value = find(field);
  if (value == nullptr)
    return Json::array();
  if (!value->is_array())
    fail(field, "input should be a valid list");
  return *value;
}

Json FieldReader::required_list(std::string_view field) const {
  const Json& value = required(field);
  if (!value.is_array())
    fail(field, "input should be a valid list");
  return value;
}

}  // namespace morv_inference::schema
