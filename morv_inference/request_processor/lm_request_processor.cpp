/*
 * Sends one formatted prompt to an invoker, or tries a chain of processors until one answers.
 * process_once does the work of a single request; the base process only forwards to it, while the
 * fallback class uses it for its own attempt and calls process on copies of the others. Those
 * copies share builder and invoker but hold their own component name, which is how a name can be
 * changed for one call without touching the original. Conversion to a cascade clones the invokers
 * instead, because it attaches a builder to them.
 */
#include "morv_inference/request_processor/lm_request_processor.hpp"

#include <exception>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/request_processor/prompt_operations.hpp"

namespace morv_inference::request_processor {

using morv_core::Json;

const std::vector<std::string> PROCESS_ARGUMENT_NAMES = {
    "history",      "extra_contents",   "hyperparameters", "event_emitter", "auto_execute_tools",
    "max_lm_calls", "trace_attributes", "trace_config"};

namespace {

std::map<std::string, morv_core::Tool> tools_by_name(const std::vector<morv_core::Tool>& tools) {
  std::map<std::string, morv_core::Tool> dict;
  for (const auto& tool : tools) {
    // With two tools of one name the later one wins, as insert_or_assign overwrites.
    dict.insert_or_assign(tool.name(), tool);
  }
  return dict;
}

}  // namespace

LMRequestProcessor::LMRequestProcessor(
    std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder,
    std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker)
    : prompt_builder_(std::move(prompt_builder)),
      lm_invoker_(std::move(lm_invoker)),
      tool_dict_(tools_by_name(lm_invoker_->tools())) {}

const morv_core::Logger& LMRequestProcessor::logger() const {
  // Made on first use because class_name() is virtual: during base construction it would still
  // give the base class's name. Copies taken afterwards share the logger.
  if (!logger_) {
    logger_ = std::make_shared<const morv_core::Logger>(
        morv_core::LoggerManager().get_logger(class_name()));
  }
  return *logger_;
}

boost::asio::awaitable<schema::LMOutput> LMRequestProcessor::process(Json prompt_kwargs,
                                                                     ProcessOptions options) {
  co_return co_await process_once(std::move(prompt_kwargs), std::move(options));
}

boost::asio::awaitable<schema::LMOutput> LMRequestProcessor::process_once(Json prompt_kwargs,
                                                                          ProcessOptions options) {
  auto trace_attributes = _add_trace_component_name(options.trace_attributes);
  // Without automatic tool execution the limit is one call whatever the caller asked: max_lm_calls
  // = 5 becomes 1.
  int max_lm_calls = options.auto_execute_tools ? options.max_lm_calls : 1;
  // Values that are not objects have no keys to erase and go to the builder as they are. From
  // {"query": "Hi", "history": "x"} only "query" is left.
  if (prompt_kwargs.is_object()) {
    for (const auto& reserved : PROCESS_ARGUMENT_NAMES) {
      prompt_kwargs.erase(reserved);
    }
  }
  auto messages = prompt_builder_->format(prompt_kwargs, options.history, options.extra_contents);
  // The coroutine's own shared_ptr keeps the invoker alive while the call is suspended.
  auto invoker = lm_invoker_;
  lm_invoker::InvokeOptions call{.hyperparameters = std::move(options.hyperparameters),
                                 .event_emitter = std::move(options.event_emitter),
                                 .max_calls = max_lm_calls,
                                 .trace_attributes = std::move(trace_attributes),
                                 .trace_config = std::move(options.trace_config)};
  schema::LMOutput output = co_await invoker->invoke(std::move(messages), std::move(call));
  logger().info("LM invocation result:\n" + output.repr());
  co_return output;
}

void LMRequestProcessor::set_tools(const std::vector<morv_core::Tool>& tools) {
  // The invoker goes first: if it throws, tool_dict_ is left as it was.
  lm_invoker_->set_tools(std::vector<schema::LMTool>(tools.begin(), tools.end()));
  tool_dict_ = tools_by_name(tools);
}

void LMRequestProcessor::clear_tools() {
  lm_invoker_->clear_tools();
  tool_dict_.clear();
}

void LMRequestProcessor::set_response_schema(
    std::optional<schema::ResponseSchema> response_schema) {
  lm_invoker_->set_response_schema(std::move(response_schema));
}

void LMRequestProcessor::clear_response_schema() {
  lm_invoker_->clear_response_schema();
}

std::shared_ptr<LMRequestProcessor> LMRequestProcessor::with_trace_component_name(
    std::string component_name) const {
  // shallow_copy is virtual, so a fallback processor stays one, with its chain, after being named.
  auto copy = shallow_copy();
  copy->trace_component_name_ = std::move(component_name);
  return copy;
}

std::shared_ptr<LMRequestProcessor> LMRequestProcessor::shallow_copy() const {
  // The copy constructor is protected and out of reach for make_shared, hence the plain new.
  return std::shared_ptr<LMRequestProcessor>(new LMRequestProcessor(*this));
}

std::optional<Json> LMRequestProcessor::_add_trace_component_name(
    const std::optional<Json>& trace_attributes) const {
  if (!trace_component_name_ || trace_component_name_->empty()) {
    return trace_attributes;
  }
  // Attributes that are missing, empty or not an object are replaced by a new object. Otherwise a
  // copy is extended, and a component name the caller had set is overwritten: {"k": 1} bound to
  // "Router" keeps "k" and gains the name.
  Json attributes = trace_attributes && trace_attributes->is_object() && !trace_attributes->empty()
                        ? *trace_attributes
                        : Json::object();
  attributes[std::string(observability::SpanAttribute::COMPONENT_NAME)] = *trace_component_name_;
  return attributes;
}

std::shared_ptr<lm_invoker::BaseLMInvoker> LMRequestProcessor::_to_lm_invoker() const {
  // build_prompt changes the invoker it is given, so it gets a clone; the one shared by this
  // processor's copies keeps its own prompt state.
  auto copy = lm_invoker_->clone();
  build_prompt(*copy, PromptBuildInput{.prompt_builder = prompt_builder_});
  return copy;
}

LMInvokerCascade LMRequestProcessor::to_lm_invoker_cascade() const {
  return LMInvokerCascade{_to_lm_invoker(), {}};
}

FallbackLMRequestProcessor::FallbackLMRequestProcessor(
    std::shared_ptr<prompt_builder::PromptBuilder> prompt_builder,
    std::shared_ptr<lm_invoker::BaseLMInvoker> lm_invoker,
    std::vector<std::shared_ptr<LMRequestProcessor>> fallback_lmrp)
    : LMRequestProcessor(std::move(prompt_builder), std::move(lm_invoker)),
      fallback_lmrp_(std::make_shared<std::vector<std::shared_ptr<LMRequestProcessor>>>(
          std::move(fallback_lmrp))) {}

std::shared_ptr<LMRequestProcessor> FallbackLMRequestProcessor::shallow_copy() const {
  return std::shared_ptr<LMRequestProcessor>(new FallbackLMRequestProcessor(*this));
}

boost::asio::awaitable<schema::LMOutput> FallbackLMRequestProcessor::process(
    Json prompt_kwargs, ProcessOptions options) {
  // Set before the loop so that the fallbacks' attempts carry this processor's name too.
  if (trace_component_name() && !trace_component_name()->empty()) {
    options.trace_attributes = _add_trace_component_name(options.trace_attributes);
  }
  // The null entry stands for this processor itself: fallbacks A and B give the attempts null, A,
  // B. The vector owns its entries across the awaits below.
  std::vector<std::shared_ptr<LMRequestProcessor>> attempts = {nullptr};
  attempts.insert(attempts.end(), fallback_lmrp_->begin(), fallback_lmrp_->end());
  std::exception_ptr last_failure;
  for (const auto& fallback : attempts) {
    const LMRequestProcessor& tried = fallback ? *fallback : *this;
    std::exception_ptr failure;
    // Arguments are copied before the try block.
    Json attempt_kwargs = prompt_kwargs;
    // Each attempt moves from its own copies, which leaves prompt_kwargs and options whole for the
    // next one.
    ProcessOptions attempt_options = options;
    std::shared_ptr<LMRequestProcessor> copy;
    if (fallback) {
      copy = fallback->shallow_copy();
      // Clearing the name on a copy stops the fallback from overwriting the name set above, and
      // leaves the caller's fallback object unchanged.
      copy->trace_component_name_.reset();
    }
    try {
      // process_once and not process, which would enter this loop again. A fallback goes through
      // the virtual process, so one that has a chain of its own runs it fully.
      if (!copy) {
        co_return co_await process_once(std::move(attempt_kwargs), std::move(attempt_options));
      }
      co_return co_await copy->process(std::move(attempt_kwargs), std::move(attempt_options));
    } catch (const exceptions::BaseInvokerError&) {
      failure = std::current_exception();
    } catch (const morv_core::TimeoutError&) {
      failure = std::current_exception();
    }
    // Only a caught failure leads here, as success has already returned, so the pointer is set.
    const std::string kind = morv_core::exception_type_name(failure);
    logger().warning("Processor '" + tried.lm_invoker()->_model_id().to_log_string() +
                     "' failed with " + kind + ". Falling back to next processor.");
    last_failure = failure;
  }
  // At least the null entry was tried, so last_failure is never null here.
  std::rethrow_exception(last_failure);
}

LMInvokerCascade FallbackLMRequestProcessor::to_lm_invoker_cascade() const {
  auto primary = _to_lm_invoker();
  std::vector<std::shared_ptr<lm_invoker::BaseLMInvoker>> fallbacks;
  for (const auto& fallback : *fallback_lmrp_) {
    fallbacks.push_back(fallback->_to_lm_invoker());
  }
  return LMInvokerCascade{std::move(primary), std::move(fallbacks)};
}

}  // namespace morv_inference::request_processor
