// The rewrite of a response schema for providers that take strict schemas,
// and the tool that carries a response schema to providers without a
// structured-output mode.
//
// `BaseLMInvoker::_handle_json_schema_optional_field` and
// `_create_response_schema_tool` are these functions.
//
//   Json schema = {{"type", "object"},
//                  {"properties", {{"a", {{"anyOf", {{{"type", "string"}}, {{"type", "null"}}}},
//                                         {"default", nullptr}}}}}};
//   require_all_properties(schema);
//   // {"type": "object", "properties": {"a": {"type": "string"}},
//   //  "required": ["a"], "additionalProperties": false}
//
// Errors: `morv_core::KeyError` ("'title'") for a schema tool without a title.
#pragma once

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::lm_invoker::internal {

// Makes every top-level property required and forbids others: a property's
// `anyOf` loses its null member (and is unwrapped when one member remains),
// and its `default` goes, since a strict provider fills every field itself.
// Only the top level is rewritten: callers that need "$defs" rewritten apply
// this to each definition themselves. A schema without "properties" and a
// boolean subschema are left as they are. Returns `schema`.
morv_core::Json& require_all_properties(morv_core::Json& schema);

// A tool named and described by the schema's "title" whose parameters are the
// schema; it is declared to the model, never run by the tool loop.
morv_core::Tool response_schema_tool(const schema::ResponseSchema& response_schema);

}  // namespace morv_inference::lm_invoker::internal
