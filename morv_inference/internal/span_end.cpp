#include "morv_inference/internal/span_end.hpp"

#include <cstdint>
#include <string>

namespace morv_inference::internal {

platform::otel::AttributeValue trace_attribute_value(const morv_core::Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number()) {
    return value.get<double>();
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace morv_inference::internal
