/*
 * Holds two independent optional token limits and converts them to and from JSON. Parsing goes
 * through `create`, so both routes share the same range checks, and an unset limit stays distinct
 * from zero throughout.
 */
#include "morv_inference/schema/context_window.hpp"

#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kRecord = "ContextWindow";

std::string limit_repr(const std::optional<std::int64_t>& limit) {
  return limit ? std::to_string(*limit) : "None";
}

Json limit_json(const std::optional<std::int64_t>& limit) {
  return limit ? Json(*limit) : Json();
}

}  // namespace

ContextWindow ContextWindow::create(std::optional<std::int64_t> max_input_tokens,
                                    std::optional<std::int64_t> max_output_tokens) {
  // Zero passes, and an unset limit skips its check. Brace-initialising the struct directly
  // bypasses these checks.
  if (max_input_tokens)
    require_non_negative(*max_input_tokens, kRecord, "max_input_tokens");
  if (max_output_tokens)
    require_non_negative(*max_output_tokens, kRecord, "max_output_tokens");
  return {max_input_tokens, max_output_tokens};
}

ContextWindow ContextWindow::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  // C++ leaves the order of these two reads open, so when both fields are bad, either may be
  // reported.
  return create(fields.optional_integer("max_input_tokens"),
                fields.optional_integer("max_output_tokens"));
}

Json ContextWindow::to_json() const {
  // Both keys are written even when a limit is unset.
  return Json{{"max_input_tokens", limit_json(max_input_tokens)},
              {"max_output_tokens", limit_json(max_output_tokens)}};
}

std::string ContextWindow::repr() const {
  return "ContextWindow(max_input_tokens=" + limit_repr(max_input_tokens) +
         ", max_output_tokens=" + limit_repr(max_output_tokens) + ")";
}

}  // namespace morv_inference::schema
