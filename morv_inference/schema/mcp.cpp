/*
 * Creates an MCP call record and converts it to and from JSON and a printed form. Reading goes
 * through the same create as direct construction, so both meet the one check made here, that the
 * arguments are a JSON object.
 */
#include "morv_inference/schema/mcp.hpp"

#include <utility>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {
constexpr std::string_view kRecord = "MCPCall";
}  // namespace

MCPCall MCPCall::create(std::string id, std::string server_name, std::string tool_name, Json args,
                        std::optional<std::string> output) {
  // Tested before the moves below, because the arguments are handed over to the new record.
  if (!args.is_object())
    throw ValidationError(kRecord, "args", "input should be a valid dictionary");
  return MCPCall{std::move(id), std::move(server_name), std::move(tool_name), std::move(args),
                 std::move(output)};
}

MCPCall MCPCall::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  return create(fields.string("id"), fields.string("server_name"), fields.string("tool_name"),
                fields.mapping("args"), fields.optional_string("output"));
}

// An absent output becomes null, while an empty one stays "", so the dump keeps the difference.
Json MCPCall::to_json() const {
  return Json{{"id", id},
              {"server_name", server_name},
              {"tool_name", tool_name},
              {"args", args},
              {"output", output ? Json(*output) : Json()}};
}

// The same distinction holds in print: None for an absent output, '' for an empty one.
std::string MCPCall::repr() const {
  using morv_core::py_repr_str;
  return standard_form(kRecord, {{"id", py_repr_str(id)},
                                 {"server_name", py_repr_str(server_name)},
                                 {"tool_name", py_repr_str(tool_name)},
                                 {"args", morv_core::py_repr(args)},
                                 {"output", output ? py_repr_str(*output) : "None"}});
}

}  // namespace morv_inference::schema
