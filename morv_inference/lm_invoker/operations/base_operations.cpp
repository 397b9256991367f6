/*
 * Holds the defaults of an operation namespace: an empty set of supported methods, and the single
 * error with which unsupported operations end.
 */
#include "morv_inference/lm_invoker/operations/base_operations.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace morv_inference::lm_invoker::operations {

const SupportedMethods& BaseOperations::supported_methods() const {
  static const SupportedMethods kNone;
  return kNone;
}

void BaseOperations::raise_unsupported(std::string_view what) const {
  // `class_name` is virtual, so the error names the concrete invoker, in its text and in its
  // `class_name` field.
  const std::string invoker_class = invoker_.class_name();
  throw exceptions::OperationUnsupportedError(
      {.message =
           morv_core::py_repr_str(invoker_class) + " does not support " + std::string(what) + ".",
       .class_name = invoker_class});
}

}  // namespace morv_inference::lm_invoker::operations
