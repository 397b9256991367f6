/*
 * Builds tool calls, reads them from JSON and writes them back as JSON or display text.
 * `from_json` pulls the fields out and hands them to `create`, so a parsed call passes the same
 * object and depth checks as one built in code. `data` is raw bytes in memory and base64 text in
 * JSON.
 */
#include "morv_inference/schema/tool_call.hpp"

#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "ToolCall";
}  // namespace

ToolCall ToolCall::create(std::string id, std::string name, Json args,
                          std::optional<std::string> data) {
  if (!args.is_object())
    throw ValidationError(kRecord, "args", "input should be a valid dictionary");
  // Arguments come from the model; copying or dumping them recurses per level.
  morv_core::check_json_depth(args);
  return ToolCall{std::move(id), std::move(name), std::move(args), std::move(data)};
}

ToolCall ToolCall::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  std::optional<std::string> bytes;
  if (auto encoded = fields.optional_string("data")) {
    try {
      bytes = morv_core::base64_decode(*encoded);
    } catch (const morv_core::ValueError&) {
      fields.fail("data", "input should be base64 text");
    }
  }
  // C++ leaves the order of evaluating these arguments unspecified, so when several fields are
  // bad, which of them is reported first may vary. `data` has already been decoded by this point.
  return create(fields.required_string("id"), fields.required_string("name"),
                fields.required_mapping("args"), std::move(bytes));
}

Json ToolCall::to_json() const {
  return Json{{"id", id},
              {"name", name},
              {"args", args},
              {"data", data ? Json(morv_core::base64_encode(*data)) : Json()}};
}

std::string ToolCall::repr() const {
  return standard_form(kRecord, {{"id", morv_core::py_repr_str(id)},
                                 {"name", morv_core::py_repr_str(name)},
                                 {"args", morv_core::py_repr(args)},
                                 {"data", data ? morv_core::py_repr_bytes(*data) : "None"}});
}

}  // namespace morv_inference::schema
