// Reading a provider's token counts so that they never fail a call that
// succeeded.
//
//   try {
//     output.token_usage = TokenUsage::from_token_details(usage_count(usage, "input_tokens"),
//                                                         usage_count(usage, "output_tokens"));
//   } catch (const morv_core::ValueError& error) {
//     mark_usage_invalid(output, error.what(), logger);
//   }
//
// `usage_count` reads a missing or null count as 0 and throws
// `morv_core::ValueError` for a count that is not a whole number, so the
// caller takes the "invalid usage" path: `mark_usage_invalid` drops the
// usage, marks the output's metadata invalid with the reason and logs one
// warning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::lm_invoker::internal {

std::int64_t usage_count(const morv_core::Json& usage, std::string_view name);

// Raises the `morv_core::ValueError` of a count that is not a whole number.
[[noreturn]] void count_not_whole(std::string_view name, const morv_core::Json& value);

// The same over a JSON view (platform/json_view.hpp).
template <class View>
std::int64_t usage_count(View usage, std::string_view name) {
  View value = usage[name];
  if (value.is_null()) {
    return 0;
  }
  if (!value.is_integer()) {
    count_not_whole(name, value.json());
  }
  return value.integer();
}

void mark_usage_invalid(schema::LMOutput& output, const std::string& reason,
                        const morv_core::Logger& logger);

}  // namespace morv_inference::lm_invoker::internal
