// Translates raw provider errors into the error family inside the retry loop.
//
// Every invoker puts one translator, built from its provider and its own
// class name, last in its retry policy's `error_translators`:
//
//   InvokerErrorTranslator translate(ModelProvider::kOpenAI, "OpenAILMInvoker");
//   std::exception_ptr translated = translate(std::current_exception());
//
// An error already of the family comes back unchanged (so translating twice
// equals translating once); any other goes through the provider's extractor.
// A translator keeps no state between calls; copies share one extractor.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::exceptions {

// Error translator for converting provider exceptions into BaseInvokerError
// subclasses.
class InvokerErrorTranslator {
 public:
  InvokerErrorTranslator(schema::ModelProvider provider, std::string class_name);

  std::exception_ptr operator()(const std::exception_ptr& error) const;

  const error_extractor::BaseErrorExtractor& extractor() const noexcept { return *extractor_; }
  const std::string& class_name() const noexcept { return class_name_; }

 private:
  std::shared_ptr<const error_extractor::BaseErrorExtractor> extractor_;
  std::string class_name_;
};

}  // namespace morv_inference::exceptions
