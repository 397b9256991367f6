// The client library's keyword forms, turned into the JSON form of the
// request messages (field names, enum value names), ready for the protobuf
// JSON reader.
//
//   Json wire = chat_request_json({{"model", "grok-4"}, {"reasoning_effort", "high"}});
//   // {"model": "grok-4", "reasoning_effort": "EFFORT_HIGH", "n": 1}
//
// Values already in the wire's form (enum names, numbers, objects) pass
// unchanged. Throws `morv_core::ValueError` for a keyword text that has no
// wire value ("reasoning_effort": "xhigh").
#pragma once

#include "morv_core/json.hpp"

namespace platform::xai::internal {

// GetCompletionsRequest; "n" is 1 unless given.
morv_core::Json chat_request_json(morv_core::Json request);
// GenerateImageRequest; "image_format" becomes "format" (a URL when absent).
morv_core::Json image_request_json(morv_core::Json request);

}  // namespace platform::xai::internal
