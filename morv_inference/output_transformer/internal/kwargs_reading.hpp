// Reading transformer keyword arguments. Not for library users.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/kwargs.hpp"

namespace morv_inference::output_transformer::internal {

// TypeError "<Class>() missing 1 required argument: '<name>'" when absent.
void require_argument(const morv_core::Kwargs& kwargs, std::string_view class_name,
                      std::string_view name);

// "event_emitter": an `EventEmitter`, an optional one, or JSON null.
std::optional<morv_core::EventEmitter> event_emitter_argument(const morv_core::Kwargs& kwargs,
                                                              std::string_view class_name);

// A list of strings: a JSON array of strings or a `std::vector<std::string>`.
std::vector<std::string> string_list_argument(const morv_core::Kwargs& kwargs,
                                              std::string_view name);

}  // namespace morv_inference::output_transformer::internal
