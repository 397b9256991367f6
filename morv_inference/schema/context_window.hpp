// A model's limits: the most input and output tokens it takes in one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::schema {

struct ContextWindow {
  std::optional<std::int64_t> max_input_tokens;
  std::optional<std::int64_t> max_output_tokens;

  // Throws `ValidationError` for a negative limit; absent means unknown.
  static ContextWindow create(std::optional<std::int64_t> max_input_tokens = std::nullopt,
                              std::optional<std::int64_t> max_output_tokens = std::nullopt);
  static ContextWindow from_json(const morv_core::Json& data);
  morv_core::Json to_json() const;
  // "ContextWindow(max_input_tokens=None, max_output_tokens=4096)".
  std::string repr() const;

  friend bool operator==(const ContextWindow&, const ContextWindow&) = default;
};

}  // namespace morv_inference::schema
