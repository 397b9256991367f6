// A mixin for pipeline components that call a language model through one
// request processor.
//
//   class Summarizer : public morv_core::Component, public UsesLM {
//    public:
//     explicit Summarizer(std::shared_ptr<LMRequestProcessor> processor, int limit = 3) {
//       set_lm_request_processor(std::move(processor));
//     }
//   };
//   auto summarizer = UsesLM::from_lm_components<Summarizer>(builder, invoker, {}, 5);
//   auto typed = UsesLM::with_structured_output<Summarizer>("openai/gpt-5-nano", schema,
//                                                           "", "{text}");
//
// The processor a component holds is a copy bound to the component's class
// name for traces (bound when first read, once the component is whole); the
// one assigned stays unbound. The factories always wrap
// the processor in a `FallbackLMRequestProcessor`. The extraction operations
// never raise for missing data: each fallback logs one warning and returns
// the fallback value.
//
// Errors: AttributeError when the processor is read before it is assigned;
// the factories' building errors unchanged.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/request_processor/lm_request_processor.hpp"

namespace morv_inference::request_processor {

using FallbackProcessors = std::vector<std::shared_ptr<LMRequestProcessor>>;

class UsesLM {
 public:
  virtual ~UsesLM() = default;

  const std::shared_ptr<LMRequestProcessor>& lm_request_processor() const;
  void set_lm_request_processor(const std::shared_ptr<LMRequestProcessor>& processor);

  // T's constructor takes the processor first, then `args`.
  template <class T, class... Args>
  static std::shared_ptr<T> from_lm_components(
      std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder,
      std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker, FallbackProcessors fallback_lmrp = {},
      Args&&... args) {
    std::shared_ptr<LMRequestProcessor> processor = std::make_shared<FallbackLMRequestProcessor>(
        std::move(prompt_builder), std::move(lm_invoker), std::move(fallback_lmrp));
    return std::make_shared<T>(std::move(processor), std::forward<Args>(args)...);
  }

  // Keeps only the processor's prompt builder and invoker.
  template <class T, class... Args>
  static std::shared_ptr<T> from_lm_request_processor(
      const std::shared_ptr<LMRequestProcessor>& lm_request_processor,
      FallbackProcessors fallback_lmrp = {}, Args&&... args) {
    return from_lm_components<T>(lm_request_processor->prompt_builder(),
                                 lm_request_processor->lm_invoker(), std::move(fallback_lmrp),
                                 std::forward<Args>(args)...);
  }

  // An invoker asking `model_id` for output of `response_schema`, credentials
  // from the provider's environment variable.
  template <class T, class... Args>
  static std::shared_ptr<T> with_structured_output(const ModelIdInput& model_id,
                                                   schema::ResponseSchema response_schema,
                                                   std::string system_template = "",
                                                   std::string user_template = "",
                                                   FallbackProcessors fallback_lmrp = {},
                                                   Args&&... args) {
    auto builder =
        prompt_builder::PromptBuilder::create(std::move(system_template), std::move(user_template));
    auto invoker = build_structured_invoker(model_id, std::move(response_schema));
    return from_lm_components<T>(std::move(builder), std::move(invoker), std::move(fallback_lmrp),
                                 std::forward<Args>(args)...);
  }

 protected:
  UsesLM() = default;

  // The unqualified name of the most-derived class.
  virtual std::string _get_trace_component_name() const;
  // Where the extraction warnings go: the module's logger unless replaced.
  virtual const morv_core::Logger& _logger() const;

  // `lm_output` is an output or a JSON value (a mapping is searched; any
  // other value is an invalid output type).
  morv_core::Json _parse_structured_output(
      const std::variant<schema::LMOutput, morv_core::Json>& lm_output,
      const std::string& target_key, const morv_core::Json& fallback_output = nullptr) const;
  morv_core::Json _extract_from_dict(const morv_core::Json& data, const std::string& target_key,
                                     const morv_core::Json& fallback_output) const;
  morv_core::Json _extract_from_lm_output(const schema::LMOutput& lm_output,
                                          const std::string& target_key,
                                          const morv_core::Json& fallback_output) const;

 private:
  static std::shared_ptr<lm_invoker::BaseLMInvoker> build_structured_invoker(
      const ModelIdInput& model_id, schema::ResponseSchema response_schema);

  std::shared_ptr<LMRequestProcessor> assigned_;
  // Bound on first read: a constructor that assigns the processor runs
  // before the object has its most-derived class.
  mutable std::shared_ptr<LMRequestProcessor> bound_;
};

// "Summarizer" for an object of class `ns::Summarizer`.
std::string most_derived_class_name(const std::type_info& type);

}  // namespace morv_inference::request_processor
