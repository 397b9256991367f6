/*
 * Picks the extractor for a provider once, at construction, and then applies it to each error
 * passed in.
 */
#include "morv_inference/exceptions/error_translator.hpp"

#include <utility>

#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"

namespace morv_inference::exceptions {

InvokerErrorTranslator::InvokerErrorTranslator(schema::ModelProvider provider,
                                               std::string class_name)
    : extractor_(error_extractor::get_error_extractor(provider)->create()),
      class_name_(std::move(class_name)) {}

std::exception_ptr InvokerErrorTranslator::operator()(const std::exception_ptr& error) const {
  // A null pointer also fails this test, so it is passed on to the extractor.
  if (as_invoker_error(error) != nullptr) {
    return error;
  }
  return extractor_->resolve(error, class_name_);
}

}  // namespace morv_inference::exceptions
