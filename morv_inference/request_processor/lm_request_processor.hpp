// One language-model request from prompt keys to model output.
//
//   auto processor = std::make_shared<LMRequestProcessor>(builder, invoker);
//   const Json prompt_kwargs = {{"query", "Hi"}};
//   ProcessOptions options{.max_lm_calls = 3};
//   LMOutput out = co_await processor->process(prompt_kwargs, std::move(options));
//
//   auto resilient = std::make_shared<FallbackLMRequestProcessor>(
//       builder, primary, std::vector<std::shared_ptr<LMRequestProcessor>>{backup});
//
// `process` formats the messages with the prompt builder, awaits the invoker
// once (its tool loop included), logs "LM invocation result:\n<output>" and
// returns the output. The option names of `ProcessOptions` are never prompt
// keys: a prompt value under one of them is dropped, so a template key of
// that name can only come from the builder's key defaults.
//
// A processor bound to a component name (`with_trace_component_name`, a
// shallow copy) puts it under "morv.component.name" into a copy of the
// caller's trace attributes. The fallback processor tries itself, then each
// fallback in order, moving on only after a library error
// (`BaseInvokerError`) or a timeout (`morv_core::TimeoutError`), with one
// warning per failed attempt; the last error is rethrown when all fail.
// Every other error propagates at once.
//
// `to_lm_invoker_cascade` turns a processor into invokers: clones of the
// invokers, each carrying its processor's prompt builder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::request_processor {

// A primary invoker and its fallbacks, in the order of `LMComponent`'s first
// two constructor arguments.
struct LMInvokerCascade {
  const std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker;
  const std::vector<std::shared_ptr<lm_invoker::BaseLMInvoker>> fallback_lms;
};

struct ProcessOptions {
  std::optional<std::vector<schema::Message>> history = {};
  std::optional<std::vector<schema::MessageContent>> extra_contents = {};
  std::optional<morv_core::Json> hyperparameters = {};
  std::optional<morv_core::EventEmitter> event_emitter = {};
  bool auto_execute_tools = true;
  int max_lm_calls = 5;
  std::optional<morv_core::Json> trace_attributes = {};
  std::optional<lm_invoker::TraceConfig> trace_config = {};
};

// The names of `ProcessOptions`, which prompt keys never take.
extern const std::vector<std::string> PROCESS_ARGUMENT_NAMES;

class LMRequestProcessor {
 public:
  LMRequestProcessor(std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder,
                     std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker);
  virtual ~LMRequestProcessor() = default;

  virtual boost::asio::awaitable<schema::LMOutput> process(
      morv_core::Json prompt_kwargs = morv_core::Json::object(), ProcessOptions options = {});

  // Reconfigure the invoker (shared with every copy of this processor).
  void set_tools(const std::vector<morv_core::Tool>& tools);
  void clear_tools();
  void set_response_schema(std::optional<schema::ResponseSchema> response_schema);
  void clear_response_schema();

  // A shallow copy of the same class bound to `component_name`.
  std::shared_ptr<LMRequestProcessor> with_trace_component_name(std::string component_name) const;

  virtual LMInvokerCascade to_lm_invoker_cascade() const;

  const std::shared_ptr<prompt_builder::PromptBuilder>& prompt_builder() const noexcept {
    return prompt_builder_;
  }
  const std::shared_ptr<lm_invoker::BaseLMInvoker>& lm_invoker() const noexcept {
    return lm_invoker_;
  }
  const std::map<std::string, morv_core::Tool>& tool_dict() const noexcept { return tool_dict_; }
  const std::optional<std::string>& trace_component_name() const noexcept {
    return trace_component_name_;
  }

  virtual std::string class_name() const { return "LMRequestProcessor"; }

 protected:
  LMRequestProcessor(const LMRequestProcessor&) = default;
  virtual std::shared_ptr<LMRequestProcessor> shallow_copy() const;

  // The caller's mapping itself without a bound name; else a copy with the name.
  std::optional<morv_core::Json> _add_trace_component_name(
      const std::optional<morv_core::Json>& trace_attributes) const;
  std::shared_ptr<lm_invoker::BaseLMInvoker> _to_lm_invoker() const;
  // The request of this processor alone.
  boost::asio::awaitable<schema::LMOutput> process_once(morv_core::Json prompt_kwargs,
                                                        ProcessOptions options);
  const morv_core::Logger& logger() const;

 private:
  friend class FallbackLMRequestProcessor;

  std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder_;
  std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker_;
  std::map<std::string, morv_core::Tool> tool_dict_;
  std::optional<std::string> trace_component_name_;
  mutable std::shared_ptr<const morv_core::Logger> logger_;
};

class FallbackLMRequestProcessor : public LMRequestProcessor {
 public:
  FallbackLMRequestProcessor(std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder,
                             std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker,
                             std::vector<std::shared_ptr<LMRequestProcessor>> fallback_lmrp = {});

  boost::asio::awaitable<schema::LMOutput> process(
      morv_core::Json prompt_kwargs = morv_core::Json::object(),
      ProcessOptions options = {}) override;
  LMInvokerCascade to_lm_invoker_cascade() const override;

  const std::vector<std::shared_ptr<LMRequestProcessor>>& fallback_lmrp() const noexcept {
    return *fallback_lmrp_;
  }
  std::string class_name() const override { return "FallbackLMRequestProcessor"; }

 protected:
  FallbackLMRequestProcessor(const FallbackLMRequestProcessor&) = default;
  std::shared_ptr<LMRequestProcessor> shallow_copy() const override;

 private:
  std::shared_ptr<std::vector<std::shared_ptr<LMRequestProcessor>>> fallback_lmrp_;
};

}  // namespace morv_inference::request_processor
