// A provider call's fixed request members with the caller's configuration
// merged in, as a client library's keyword arguments would be.
//
//   Json params = merged_request({{"model", model}, {"messages", messages}}, config,
//                                "beta.messages.create");
//
// The fixed members come first, then the configuration's in its order.
// Raises `morv_core::TypeError` "<method>() got multiple values for keyword
// argument '<name>'" for a configuration key among the fixed members.
#pragma once

#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::lm_invoker::internal {

morv_core::Json merged_request(morv_core::Json fixed, const morv_core::Json& config,
                               std::string_view method);

}  // namespace morv_inference::lm_invoker::internal
