// The operation namespaces an invoker exposes: `batch`, `data_store`, `file`,
// `prompt` and `skill`.
//
//   invoker->prompt().set_prompt_builder(builder);
//   &invoker->batch() == &invoker->batch();   // made once, on first access
//
// Each namespace is owned by its invoker and keeps a reference to it, so it
// lives exactly as long as the invoker. The base namespaces here support no
// provider operation; provider invokers return their own subclasses from the
// invoker's `_create_*` hooks.
#pragma once

#include <memory>
#include <utility>

namespace morv_inference::prompt_builder {
class PromptBuilder;
}  // namespace morv_inference::prompt_builder

namespace morv_inference::lm_invoker {
class BaseLMInvoker;
}  // namespace morv_inference::lm_invoker

namespace morv_inference::lm_invoker::operations {

class BaseOperations {
 public:
  explicit BaseOperations(BaseLMInvoker& invoker) : invoker_(invoker) {}
  virtual ~BaseOperations() = default;
  BaseOperations(const BaseOperations&) = delete;
  BaseOperations& operator=(const BaseOperations&) = delete;

  BaseLMInvoker& invoker() const noexcept { return invoker_; }

 private:
  BaseLMInvoker& invoker_;
};

class BatchOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;
};

class DataStoreOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;
};

class FileOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;
};

// Holds the prompt builder attached to the invoker; none at first.
class PromptOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  const std::shared_ptr<prompt_builder::PromptBuilder>& prompt_builder() const noexcept {
    return prompt_builder_;
  }
  void set_prompt_builder(std::shared_ptr<prompt_builder::PromptBuilder> builder) {
    prompt_builder_ = std::move(builder);
  }

 private:
  std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder_;
};

}  // namespace morv_inference::lm_invoker::operations
