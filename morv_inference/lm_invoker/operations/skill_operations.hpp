// The `skill` namespace of an invoker: provider-hosted skills and, below it,
// their versions. The base supports no provider operation.
#pragma once

#include "morv_inference/lm_invoker/operations/base_operations.hpp"

namespace morv_inference::lm_invoker::operations {

class SkillOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;
};

}  // namespace morv_inference::lm_invoker::operations
