/*
 * Gives the examples an `entry` and a `table`; the latter is a const reference, so the library's
 * map is not copied.
 */
#pragma once

#include "morv_inference/input_transformer/input_transformer_config.hpp"

namespace internal = morv_inference::internal;
using morv_inference::input_transformer::InputTransformerConfig;
inline morv_inference::input_transformer::InputTransformer entry;
inline const auto& table = morv_inference::input_transformer::INPUT_TRANSFORMER_TYPE_MAP;
