// What every operation namespace of an invoker (`batch`, `data_store`,
// `file`, `prompt`, `skill`) shares: its invoker, its class name and the fixed
// set of operations it supports.
//
//   if (invoker->batch().supported_methods().contains("invoke")) { /* ... */ }
//   &invoker->batch() == &invoker->batch();   // made once, on first access
//
// Each namespace is owned by its invoker and keeps a reference to it, so it
// lives exactly as long as the invoker. The family bases (one header each
// under operations/<family>_operations/) support no provider operation;
// provider invokers return their own subclasses from the invoker's `_create_*`
// hooks. The supported set only reports: nothing consults it before an
// operation runs.
//
// Throws: `raise_unsupported` throws `exceptions::OperationUnsupportedError`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "morv_inference/lm_invoker/operations/operation_guard.hpp"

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

  // The namespace's own class, as guarded failures name it.
  virtual std::string class_name() const { return "BaseOperations"; }
  // The names of the operations this class supports; empty for a family base.
  virtual const SupportedMethods& supported_methods() const;

 protected:
  // OperationUnsupportedError naming the invoker's own class:
  // "'<InvokerClass>' does not support <what>." (`what` as "`file.upload()`").
  [[noreturn]] void raise_unsupported(std::string_view what) const;

 private:
  BaseLMInvoker& invoker_;
};

}  // namespace morv_inference::lm_invoker::operations

// The family bases, so that a user of one namespace needs this header only.
#include "morv_inference/lm_invoker/operations/batch_operations/batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/data_store_operations/data_store_operations.hpp"
#include "morv_inference/lm_invoker/operations/file_operations/file_operations.hpp"
#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
