// Whether an invoker's response schema asks for structured output.
//
//   if (schema_is_set(invoker.response_schema())) { /* force the schema */ }
//
// True for a record class or a non-empty mapping; an absent schema, a null
// and an empty mapping ask for nothing. Never throws.
#pragma once

#include <optional>

#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::lm_invoker::internal {

bool schema_is_set(const std::optional<schema::ResponseSchema>& response_schema);

}  // namespace morv_inference::lm_invoker::internal
