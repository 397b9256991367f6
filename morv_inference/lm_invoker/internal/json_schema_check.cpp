/*
 * Walks a schema recursively and reports the first malformed keyword as text. check_schema bounds
 * the nesting, then check hands each keyword of an object to check_keyword, which picks a shape
 * rule by the keyword's name and calls back into check wherever the value holds subschemas. A
 * result of nullopt means valid; a message travels straight up through the callers and ends the
 * walk. The only shared state is the constant sets of names.
 */
#include "morv_inference/lm_invoker/internal/json_schema_check.hpp"

#include <cmath>
#include <set>
#include <string_view>

#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::lm_invoker::internal {
namespace {

using morv_core::Json;
using Problem = std::optional<std::string>;

// Messages follow the wording of the reference validator, so a caller sees the
// same text whatever produced it.
std::string not_of_type(const Json& value, std::string_view types) {
  // `types` arrives with its quotes already in place, so a caller can name several types at once,
  // as check does with "'object', 'boolean'".
  return morv_core::py_repr(value) + " is not of type " + std::string(types);
}

// A float without a fraction counts as an integer: 3.0 passes and 3.5 does not. The finiteness
// test is needed because infinity equals its own floor and would otherwise pass.
bool is_integer(const Json& value) {
  if (value.is_number_integer()) {
    return true;
  }
  return value.is_number_float() && std::isfinite(value.get<double>()) &&
         std::floor(value.get<double>()) == value.get<double>();
}

// Compares every pair, which needs only equality and no ordering or hash of JSON values, at a cost
// that grows with the square of the length. Empty and one-element arrays are unique.
bool all_unique(const Json& array) {
  for (std::size_t i = 0; i < array.size(); ++i) {
    for (std::size_t j = i + 1; j < array.size(); ++j) {
      if (array[i] == array[j]) {
        return false;
      }
    }
  }
  return true;
}

// Declared ahead of its definition because the map and array helpers below recurse into it.
Problem check(const Json& schema);

// Accepts one simple type name or a non-empty list of distinct ones. Every failure ends in the
// same message quoting the whole value, so [], ["string", "string"] and ["string", 5] differ only
// in the quoted part.
Problem check_type(const Json& value) {
  static const std::set<std::string, std::less<>> kSimpleTypes = {
      "array", "boolean", "integer", "null", "number", "object", "string"};
  const auto is_simple = [](const Json& item) {
    return item.is_string() && kSimpleTypes.count(item.get<std::string>()) > 0;
  };
  if (is_simple(value)) {
    return std::nullopt;
  }
  if (value.is_array() && !value.empty() && all_unique(value)) {
    bool ok = true;
    for (const Json& item : value) {
      ok = ok && is_simple(item);
    }
    if (ok) {
      return std::nullopt;
    }
  }
  return morv_core::py_repr(value) + " is not valid under any of the given schemas";
}

// The type test must come first, since the range test reads the value as a double. 0 and 2.0 pass,
// 2.5 fails as a non-integer, and -1 gives "-1 is less than the minimum of 0".
Problem check_non_negative_integer(const Json& value) {
  if (!is_integer(value)) {
    return not_of_type(value, "'integer'");
  }
  if (value.get<double>() < 0) {
    return morv_core::py_repr(value) + " is less than the minimum of 0";
  }
  return std::nullopt;
}

// Element types are tested before uniqueness, so [1, 1] is reported as 1 not being a string rather
// than as a duplicate. An empty array passes.
Problem check_string_array(const Json& value) {
  if (!value.is_array()) {
    return not_of_type(value, "'array'");
  }
  for (const Json& item : value) {
    if (!item.is_string()) {
      return not_of_type(item, "'string'");
    }
  }
  if (!all_unique(value)) {
    return morv_core::py_repr(value) + " has non-unique elements";
  }
  return std::nullopt;
}

// The keys here are free names, not keywords, and only their values are checked. A property that
// happens to be called "type" is therefore held to the rules of a schema, not to those of
// check_type. An empty object passes.
Problem check_schema_map(const Json& value) {
  if (!value.is_object()) {
    return not_of_type(value, "'object'");
  }
  for (const auto& [name, subschema] : value.items()) {
    if (Problem problem = check(subschema)) {
      return problem;
    }
  }
  return std::nullopt;
}

// Unlike a schema map, an empty list is a problem here. The message can be a fixed text because
// the value is known to be [] at that point.
Problem check_schema_array(const Json& value) {
  if (!value.is_array()) {
    return not_of_type(value, "'array'");
  }
  if (value.empty()) {
    return "[] should be non-empty";
  }
  for (const Json& subschema : value) {
    if (Problem problem = check(subschema)) {
      return problem;
    }
  }
  return std::nullopt;
}

// Each keyword belongs to one group at most, so the order of the tests below does not affect the
// result; a name added to two sets would follow the first match. The sets are built once and hold
// views of string literals, which stay valid for the whole program.
Problem check_keyword(std::string_view keyword, const Json& value) {
  static const std::set<std::string_view> kSchemaKeywords = {"additionalProperties",
                                                             "contains",
                                                             "contentSchema",
                                                             "else",
                                                             "if",
                                                             "items",
                                                             "not",
                                                             "propertyNames",
                                                             "then",
                                                             "unevaluatedItems",
                                                             "unevaluatedProperties",
                                                             "additionalItems"};
  static const std::set<std::string_view> kSchemaMapKeywords = {
      "$defs", "definitions", "dependentSchemas", "patternProperties", "properties"};
  static const std::set<std::string_view> kSchemaArrayKeywords = {"allOf", "anyOf", "oneOf",
                                                                  "prefixItems"};
  static const std::set<std::string_view> kCounterKeywords = {
      "maxContains", "maxItems", "maxLength", "maxProperties",
      "minContains", "minItems", "minLength", "minProperties"};
  static const std::set<std::string_view> kNumberKeywords = {"exclusiveMaximum", "exclusiveMinimum",
                                                             "maximum", "minimum"};
  static const std::set<std::string_view> kStringKeywords = {
      "$anchor", "$comment",        "$dynamicAnchor",   "$dynamicRef", "$id",    "$ref",
      "$schema", "contentEncoding", "contentMediaType", "description", "format", "pattern",
      "title"};
  static const std::set<std::string_view> kBooleanKeywords = {"deprecated", "readOnly",
                                                              "uniqueItems", "writeOnly"};

  if (keyword == "type") {
    return check_type(value);
  }
  // These keywords take exactly one schema, so a list under "items" is reported by check as not
  // being of type 'object', 'boolean'.
  if (kSchemaKeywords.count(keyword)) {
    return check(value);
  }
  if (kSchemaMapKeywords.count(keyword)) {
    return check_schema_map(value);
  }
  if (kSchemaArrayKeywords.count(keyword)) {
    return check_schema_array(value);
  }
  if (kCounterKeywords.count(keyword)) {
    return check_non_negative_integer(value);
  }
  // Limits may be negative or fractional, unlike the counters above.
  if (kNumberKeywords.count(keyword)) {
    return value.is_number() ? Problem() : not_of_type(value, "'number'");
  }
  if (kStringKeywords.count(keyword)) {
    return value.is_string() ? Problem() : not_of_type(value, "'string'");
  }
  if (kBooleanKeywords.count(keyword)) {
    return value.is_boolean() ? Problem() : not_of_type(value, "'boolean'");
  }
  if (keyword == "required") {
    return check_string_array(value);
  }
  if (keyword == "enum" || keyword == "examples") {
    return value.is_array() ? Problem() : not_of_type(value, "'array'");
  }
  // Zero is rejected as well as negative numbers: 0.5 passes and 0 does not. The number test
  // guards the conversion to double.
  if (keyword == "multipleOf") {
    if (!value.is_number()) {
      return not_of_type(value, "'number'");
    }
    return value.get<double>() > 0
               ? Problem()
               : morv_core::py_repr(value) + " is less than or equal to the minimum of 0";
  }
  if (keyword == "dependentRequired") {
    if (!value.is_object()) {
      return not_of_type(value, "'object'");
    }
    // Each value follows the same rule as "required": a list of distinct strings, possibly empty.
    for (const auto& [name, names] : value.items()) {
      if (Problem problem = check_string_array(names)) {
        return problem;
      }
    }
    return std::nullopt;
  }
  if (keyword == "$vocabulary") {
    if (!value.is_object()) {
      return not_of_type(value, "'object'");
    }
    for (const auto& [uri, required] : value.items()) {
      if (!required.is_boolean()) {
        return not_of_type(required, "'boolean'");
      }
    }
    return std::nullopt;
  }
  // Keywords without a rule, such as "default" and "const", accept a value of any shape.
  return std::nullopt;
}

// A boolean is a complete schema by itself, with no keywords to look at. An object without
// keywords is valid too.
Problem check(const Json& schema) {
  if (schema.is_boolean()) {
    return std::nullopt;
  }
  if (!schema.is_object()) {
    return not_of_type(schema, "'object', 'boolean'");
  }
  for (const auto& [keyword, value] : schema.items()) {
    if (Problem problem = check_keyword(keyword, value)) {
      return problem;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_schema(const morv_core::Json& schema) {
  // Must run before check, which recurses once per nested schema and has no limit of its own; a
  // deeply nested schema could otherwise exhaust the stack.
  morv_core::check_json_depth(schema);
  return check(schema);
}

}  // namespace morv_inference::lm_invoker::internal
