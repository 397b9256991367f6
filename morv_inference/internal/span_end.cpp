/*
 * Turns trace attributes from JSON into a span's attribute list, built through `put_attribute`,
 * which looks for the key before it appends, so that a key is not entered twice.
 */
#include "morv_inference/internal/span_end.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace morv_inference::internal {

platform::otel::AttributeValue trace_attribute_value(const morv_core::Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  // Integers are tested before numbers in general: `is_number` holds for them too, and 3 would
  // become 3.0.
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number()) {
    return value.get<double>();
  }
  // Null, arrays and objects reach `dump`, so the array [1, 2] becomes the text "[1,2]".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

platform::otel::Attributes trace_span_attributes(const morv_core::Json& trace_attributes) {
  platform::otel::Attributes attributes;
  if (trace_attributes.is_object()) {
    for (const auto& [key, value] : trace_attributes.items()) {
      put_attribute(attributes, key, trace_attribute_value(value));
    }
  }
  return attributes;
}

void put_attribute(platform::otel::Attributes& attributes, std::string_view key,
                   platform::otel::AttributeValue value) {
  for (platform::otel::Attribute& attribute : attributes) {
    if (attribute.key == key) {
      attribute.value = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(key), std::move(value));
}

}  // namespace morv_inference::internal
