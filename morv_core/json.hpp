// JSON values for the whole library.
//
// Member order is observable on the wire and in printed forms, so every JSON
// value is an `nlohmann::ordered_json`, which keeps insertion order.
#pragma once

#include <nlohmann/json.hpp>

namespace morv_core {

using Json = nlohmann::ordered_json;

}  // namespace morv_core
