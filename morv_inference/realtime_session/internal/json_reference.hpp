// JSON references of a tool schema, replaced by what they designate.
//
//   Json schema = {{"type", "object"},
//                  {"properties", {{"home", {{"$ref", "#/$defs/Address"}}}}},
//                  {"$defs", {{"Address", {{"type", "string"}}}}}};
//   Json flat = resolve_json_references(schema);
//   // flat["properties"]["home"] == {"type": "string"}; "$defs" is still there
//
// Every object with a "$ref" member holding a JSON pointer into the same
// document ("#", "#/$defs/Address", with "~0", "~1" and percent escapes) is
// replaced by the value it designates, itself resolved; the reference's other
// members are ignored. Nothing else changes.
//
// Throws `morv_core::ValueError` for a reference that is not a text, points
// outside the document or at nothing, for a cycle (a reference reached again
// while it is being expanded: such a schema has no finite expansion), and for
// an expansion nested deeper than `kMaxReferenceNesting` levels or larger
// than `kMaxResolvedNodes` values (references that multiply one another).
#pragma once

#include <cstddef>

#include "morv_core/json.hpp"

namespace morv_inference::realtime_session::internal {

inline constexpr std::size_t kMaxReferenceNesting = 64;
inline constexpr std::size_t kMaxResolvedNodes = 100000;

morv_core::Json resolve_json_references(const morv_core::Json& document);

}  // namespace morv_inference::realtime_session::internal
