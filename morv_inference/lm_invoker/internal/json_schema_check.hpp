// The keyword-shape check of a JSON schema against draft 2020-12's meta-schema.
//
// Walks a schema and every subschema the meta-schema declares (properties,
// items, anyOf, $defs, ...) and checks the shape of each keyword the way the
// meta-schema does: "type" is one of the seven simple types or a non-empty
// list of distinct ones, "required" a list of distinct strings, the counters
// non-negative integers, the applicators schemas or non-empty lists of them.
// Unknown keywords pass, as they do under the meta-schema. Formats and
// regular expressions are annotations there and are not compiled.
//
//   std::optional<std::string> problem = check_schema(Json{{"type", "strng"}});
//   // "'strng' is not valid under any of the given schemas"
//
// Nesting beyond `morv_core::kMaxJsonDepth` raises RecursionError.
#pragma once

#include <optional>
#include <string>

#include "morv_core/json.hpp"

namespace morv_inference::lm_invoker::internal {

// The first problem found, in document order, or nullopt for a valid schema.
std::optional<std::string> check_schema(const morv_core::Json& schema);

}  // namespace morv_inference::lm_invoker::internal
