// The record facility shared by the data-model records.
//
// Records are plain structs with public, mutable fields. Building one through
// its factory (`create`, `from_json`) checks every field rule and every
// after-construction rule; assigning a field later checks nothing, as the
// records promise. A failed rule is a `ValidationError`: a `ValueError` that
// names the record and, for a field rule, the field.
//
// `FieldReader` reads the fields of a record out of a JSON object in the
// lenient way the records accept them: an absent key takes the field's
// default, a key the record does not declare is ignored.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace morv_inference::schema {

class ValidationError : public morv_core::ValueError {
 public:
  // A failed field rule:
  // "TokenUsage.input_tokens: input should be greater than or equal to 0".
  ValidationError(std::string_view record, std::string_view field, std::string_view problem);
  // A failed after-construction rule; `what()` is `message` itself.
  ValidationError(std::string_view record, std::string_view message);

  const std::string& record() const noexcept { return record_; }
  // Empty for an after-construction rule.
  const std::string& field() const noexcept { return field_; }

 private:
  std::string record_;
  std::string field_;
};

// The standard printed form of a record without one of its own:
// "Name(field=<repr>, ...)", fields in declaration order, each value already
// rendered as its representation.
struct FieldRepr {
  std::string_view name;
  std::string repr;
};
std::string standard_form(std::string_view class_name, std::initializer_list<FieldRepr> fields);

// Throws the field-rule error when `value` is negative.
void require_non_negative(std::int64_t value, std::string_view record, std::string_view field);

// For records that forbid extra fields: throws the field-rule error "extra
// inputs are not permitted" for the first member of `data` (an object) that is
// not among `fields`.
void reject_extra_keys(const morv_core::Json& data, std::string_view record,
                       std::initializer_list<std::string_view> fields);

// A caller's record instance, such as a structured output parsed into the
// caller's own type. Its printed form defaults to the standard form built from
// its dump.
class Record {
 public:
  virtual ~Record() = default;
  virtual std::string class_name() const = 0;
  virtual morv_core::Json to_json() const = 0;
  virtual std::string repr() const;
};

// A record class: what a response schema names when it asks for a caller's
// record type rather than a bare JSON schema. `validate` turns a parsed
// structured output into an instance, throwing `ValueError` when it does not fit.
class RecordClass {
 public:
  virtual ~RecordClass() = default;
  virtual std::string name() const = 0;
  virtual morv_core::Json json_schema() const = 0;
  virtual std::shared_ptr<Record> validate(const morv_core::Json& data) const = 0;
};

class FieldReader {
 public:
  // Throws `ValidationError` unless `data` is a JSON object, and
  // `morv_core::RecursionError` when it nests deeper than
  // `morv_core::kMaxJsonDepth` (every field read copies).
  FieldReader(const morv_core::Json& data, std::string_view record);

  // The value under `field`, or nullptr when the key is absent.
  const morv_core::Json* find(std::string_view field) const;
  bool has(std::string_view field) const { return find(field) != nullptr; }

  std::string string(std::string_view field, std::string fallback = {}) const;
  std::string required_string(std::string_view field) const;
  // Absent and null both read as nullopt.
  std::optional<std::string> optional_string(std::string_view field) const;

  std::int64_t integer(std::string_view field, std::int64_t fallback = 0) const;
  std::int64_t non_negative_integer(std::string_view field, std::int64_t fallback = 0) const;
  std::optional<std::int64_t> optional_integer(std::string_view field) const;
  std::optional<double> optional_number(std::string_view field) const;
  bool boolean(std::string_view field, bool fallback) const;

  // A mapping with text keys; absent reads as a new empty object.
  morv_core::Json mapping(std::string_view field) const;
  morv_core::Json required_mapping(std::string_view field) const;
  // Absent reads as an empty array.
  morv_core::Json list(std::string_view field) const;
  morv_core::Json required_list(std::string_view field) const;

  // The value itself, whatever its kind; throws when absent.
  const morv_core::Json& required(std::string_view field) const;

  [[noreturn]] void fail(std::string_view field, std::string_view problem) const;
  std::string_view record() const noexcept { return record_; }

 private:
  std::int64_t to_integer(std::string_view field, const morv_core::Json& value) const;

  const morv_core::Json& data_;
  std::string_view record_;
};

}  // namespace morv_inference::schema
