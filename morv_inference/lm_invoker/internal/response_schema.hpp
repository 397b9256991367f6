// Whether an invoker's response schema asks for structured output, and the
// one check of what a model sent back for it.
//
//   if (schema_is_set(invoker.response_schema())) { /* force the schema */ }
//   LMOutputData data = structured_output_data(parsed, invoker.response_schema());
//
// `schema_is_set` is true for a record class or a non-empty mapping; an
// absent schema, a null and an empty mapping ask for nothing. It never throws.
// `structured_output_data` raises `morv_core::TypeError` "Expected
// structured_output to be a dictionary, got <class 'list'>." (Python's type
// name) for anything but a mapping, and the record class's own error when the
// mapping does not fit it.
#pragma once

#include <optional>

#include "morv_core/json.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::lm_invoker::internal {

bool schema_is_set(const std::optional<schema::ResponseSchema>& response_schema);

// A mapping, or the response schema's record made from it.
schema::LMOutputData structured_output_data(
    const morv_core::Json& value, const std::optional<schema::ResponseSchema>& response_schema);

}  // namespace morv_inference::lm_invoker::internal
