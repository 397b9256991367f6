// Hands the messages on unchanged: the very list it was given.
#pragma once

#include <vector>

#include "morv_inference/input_transformer/input_transformer.hpp"

namespace morv_inference::input_transformer {

class IdentityInputTransformer : public BaseInputTransformer {
 public:
  IdentityInputTransformer() : BaseInputTransformer("IdentityInputTransformer") {}

  std::vector<schema::Message> transform(std::vector<schema::Message> messages) override {
    return messages;
  }
};

}  // namespace morv_inference::input_transformer
