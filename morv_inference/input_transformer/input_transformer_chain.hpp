// Applies input transformers in order, each to the previous one's result.
//
//   auto chain = InputTransformerChain::from_configs(invoker_configs);
//   messages = chain.transform(std::move(messages));
//
// A chain without transformers returns its argument. An error of a
// transformer propagates and no partial list is returned; an error while
// building from records propagates and makes no chain.
#pragma once

#include <memory>
#include <vector>

#include "morv_inference/input_transformer/input_transformer.hpp"

namespace morv_inference::input_transformer {

class InputTransformerConfig;

class InputTransformerChain {
 public:
  explicit InputTransformerChain(std::vector<std::shared_ptr<BaseInputTransformer>> transformers);

  static InputTransformerChain from_configs(const std::vector<InputTransformerConfig>& configs);

  std::vector<schema::Message> transform(std::vector<schema::Message> messages) const;

  // Application order; callers may extend it after construction.
  std::vector<std::shared_ptr<BaseInputTransformer>> transformers;
};

}  // namespace morv_inference::input_transformer
