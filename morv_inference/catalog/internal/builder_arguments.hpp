// The further named arguments of a prompt builder, read from a JSON cell.
#pragma once

#include <optional>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"

namespace morv_inference::catalog::internal {

// The members of a JSON object as named arguments. Any other value cannot
// supply named arguments: TypeError, except that with `falsy_is_none` a value
// that counts as not given (null, [], "", 0, false) gives none.
std::optional<morv_core::Kwargs> builder_arguments(const morv_core::Json& value,
                                                   bool falsy_is_none);

}  // namespace morv_inference::catalog::internal
