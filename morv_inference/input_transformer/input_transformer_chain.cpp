/*
 * Builds transformers from configuration records and runs a message list through them in vector
 * order. The chain shares ownership of its transformers, so an instance can also be held
 * elsewhere.
 */
#include "morv_inference/input_transformer/input_transformer_chain.hpp"

#include "morv_inference/input_transformer/input_transformer_config.hpp"

namespace morv_inference::input_transformer {

InputTransformerChain::InputTransformerChain(
    std::vector<std::shared_ptr<BaseInputTransformer>> transformers)
    : transformers(std::move(transformers)) {}

InputTransformerChain InputTransformerChain::from_configs(
    const std::vector<InputTransformerConfig>& configs) {
  std::vector<std::shared_ptr<BaseInputTransformer>> built;
  built.reserve(configs.size());
  for (const InputTransformerConfig& config : configs) {
    built.push_back(config.build());
  }
  return InputTransformerChain(std::move(built));
}

std::vector<schema::Message> InputTransformerChain::transform(
    std::vector<schema::Message> messages) const {
  for (const auto& transformer : transformers) {
    // Moving hands the list over without a copy, and the assignment refills `messages` before it
    // is read again. Entries are dereferenced unchecked, so the vector must hold no null pointer.
    messages = transformer->transform(std::move(messages));
  }
  return messages;
}

}  // namespace morv_inference::input_transformer
