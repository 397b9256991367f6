// Builds an input transformer based on the provided configurations.
//
//   auto transformer = build_input_transformer("filter_empty");
//
// ValueError "Invalid input transformer type: ..." for an unknown type;
// TypeError for keyword arguments the class does not take.
#pragma once

#include <memory>
#include <string_view>

#include "morv_core/kwargs.hpp"
#include "morv_inference/input_transformer/input_transformer.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::input_transformer {

std::shared_ptr<BaseInputTransformer> build_input_transformer(std::string_view type,
                                                              const morv_core::Kwargs& kwargs = {});
std::shared_ptr<BaseInputTransformer> build_input_transformer(schema::InputTransformerType type,
                                                              const morv_core::Kwargs& kwargs = {});

}  // namespace morv_inference::input_transformer
