/*
 * Builds tool results and converts them to and from JSON or display text. `from_json` reads both
 * strings and passes them to `create`, which adds no checks of its own.
 */
#include "morv_inference/schema/tool_result.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "ToolResult";
}  // namespace

ToolResult ToolResult::create(std::string id, std::string output) {
  // Both strings arrive by value and are moved in, so temporaries are not copied.
  return ToolResult{std::move(id), std::move(output)};
}

ToolResult ToolResult::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  return create(fields.required_string("id"), fields.required_string("output"));
}

Json ToolResult::to_json() const {
  return Json{{"id", id}, {"output", output}};
}

std::string ToolResult::repr() const {
  return standard_form(
      kRecord, {{"id", morv_core::py_repr_str(id)}, {"output", morv_core::py_repr_str(output)}});
}

}  // namespace morv_inference::schema
