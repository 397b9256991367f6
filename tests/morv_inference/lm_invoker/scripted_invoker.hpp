// A test invoker that implements only `_invoke` and `_format_messages`.
//
// Each model call pops the next step of its script: events to stream (when the
// call streams), then either an output to return or an error to raise. The
// invoker records what the pipeline handed it, so tests check the pipeline
// from the outside.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_test {

// One scripted model call. `_invoke` uses the fields in a fixed order: it waits, streams the
// events, raises the error, and only then returns the output. A step with both an error and an
// output therefore raises, and a default-constructed step returns an empty `LMOutput`.
struct ScriptStep {
  // Replayed only when the call asks for streaming and also brings a streamer; otherwise they are
  // dropped with the step and the output or error still applies.
  std::vector<std::shared_ptr<const morv_core::Event>> events = {};
  std::optional<morv_inference::schema::LMOutput> output = std::nullopt;
  std::exception_ptr error = nullptr;
  // Waits on a timer this long before anything else (for timeouts).
  double hang_seconds = 0.0;
};

// A snapshot of one call's arguments. `_invoke` fills it by position, so the order of the fields
// must match the braces there.
struct InvokeRecord {
  morv_core::Json messages;
  morv_core::Json config;
  bool stream = false;
  // Kept apart from `stream` because the pipeline passes the two separately, and events flow only
  // when both are set.
  bool has_streamer = false;
};

// Class-level declarations a test wants the invoker class to have.
struct Capabilities {
  // The invoker's hooks return references to these sets and configs, so they stay valid only as
  // long as the invoker that holds them.
  std::set<morv_inference::schema::AttachmentType> attachments;
  std::set<morv_inference::schema::AttachmentType> url_attachments;
  std::set<morv_inference::schema::NativeToolType> native_tools;
  bool assistant_attachments = false;
  morv_core::Json required_config = morv_core::Json::object();
  morv_core::Json default_config = morv_core::Json::object();
  bool client_config = false;
  // Makes `_build_config` fail while set (for the setters' rollback).
  std::shared_ptr<bool> fail_build_config = std::make_shared<bool>(false);
};

// Replays a first-in, first-out script in place of a real model. Tests queue steps with the push
// methods, run the base class's pipeline, then read the records and counters. A copy gets its own
// script, records and plain counters, but shares the format counter and the `fail_build_config`
// flag with its source.
class ScriptedInvoker : public morv_inference::lm_invoker::BaseLMInvoker {
 public:
  static std::shared_ptr<ScriptedInvoker> create(
      morv_inference::schema::ModelId model_id,
      morv_inference::lm_invoker::LMInvokerOptions options = {}, Capabilities capabilities = {});
  static std::shared_ptr<ScriptedInvoker> create(
      std::string_view model_id, morv_inference::lm_invoker::LMInvokerOptions options = {},
      Capabilities capabilities = {});
  static std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> from_kwargs(
      const morv_core::Kwargs& kwargs);

  std::string class_name() const override { return "ScriptedInvoker"; }

  // Steps are consumed in push order, one per `_invoke`, so a test must queue one for each model
  // call it expects, repeated calls included.
  void push(ScriptStep step) { script_.push_back(std::move(step)); }
  void push_output(morv_inference::schema::LMOutput output) {
    push(ScriptStep{.output = std::move(output)});
  }
  // `Error` is deduced by value, so the stored exception has the argument's static type. Pass the
  // concrete error type: an error passed through a base reference would be sliced to that base.
  template <class Error>
  void push_error(Error error) {
    push(ScriptStep{.error = std::make_exception_ptr(std::move(error))});
  }

  // Refers to the live vector, so a later call may reallocate it and invalidate references to its
  // elements.
  const std::vector<InvokeRecord>& calls() const noexcept { return calls_; }
  int prepare_count() const noexcept { return prepare_count_; }
  int format_count() const noexcept { return *format_count_; }
  int build_config_count() const noexcept { return build_config_count_; }
  const morv_core::Kwargs& received_kwargs() const noexcept { return received_kwargs_; }

  // The protected steps and hooks the tests call directly.
  using BaseLMInvoker::_build_tool_call_message;
  using BaseLMInvoker::_builtin_config;
  using BaseLMInvoker::_create_response_schema_tool;
  using BaseLMInvoker::_extract_structured_output;
  using BaseLMInvoker::_get_system_message;
  using BaseLMInvoker::_handle_json_schema_optional_field;
  using BaseLMInvoker::_has_native_tool;
  using BaseLMInvoker::_logger;
  using BaseLMInvoker::_merge_adjacent_tool_result_messages;
  using BaseLMInvoker::_parse_content;
  using BaseLMInvoker::_process_input;
  using BaseLMInvoker::_separate_system_message;
  using BaseLMInvoker::_tool_dict;
  using BaseLMInvoker::_validate_messages;
  using BaseLMInvoker::_validate_response_schema;

 protected:
  ScriptedInvoker(morv_inference::schema::ModelId model_id,
                  morv_inference::lm_invoker::LMInvokerOptions options, Capabilities capabilities)
      : BaseLMInvoker(std::move(model_id), std::move(options)),
        capabilities_(std::move(capabilities)) {}
  // Protected because only `_clone_object` needs it. The default memberwise copy is what makes
  // clones share whatever is held through a `shared_ptr`.
  ScriptedInvoker(const ScriptedInvoker&) = default;

  boost::asio::awaitable<morv_inference::schema::LMOutput> _invoke(morv_core::Json messages,
                                                                   const morv_core::Json& config,
                                                                   OutputTransformerChain* streamer,
                                                                   bool stream) override;
  morv_core::Json _format_messages(
      const std::vector<morv_inference::schema::Message>& messages) const override;
  boost::asio::awaitable<std::vector<morv_inference::schema::Message>> _prepare_messages(
      std::vector<morv_inference::schema::Message> messages) override;
  void _build_config() override;
  std::shared_ptr<BaseLMInvoker> _clone_object() const override;

  const std::set<morv_inference::schema::AttachmentType>& _supported_attachments() const override {
    return capabilities_.attachments;
  }
  const std::set<morv_inference::schema::AttachmentType>& _supported_url_attachments()
      const override {
    return capabilities_.url_attachments;
  }
  const std::set<morv_inference::schema::NativeToolType>& _supported_native_tools() const override {
    return capabilities_.native_tools;
  }
  bool _supports_assistant_attachments() const override {
    return capabilities_.assistant_attachments;
  }
  const morv_core::Json& _required_config() const override { return capabilities_.required_config; }
  const morv_core::Json& _default_config() const override { return capabilities_.default_config; }
  bool _supports_client_config() const override { return capabilities_.client_config; }

 private:
  Capabilities capabilities_;
  std::deque<ScriptStep> script_;
  std::vector<InvokeRecord> calls_;
  int prepare_count_ = 0;
  // Held by pointer for two reasons: the const `_format_messages` can still increment it, and
  // formatting done on a clone shows up in the original's count. `prepare_count_` is a plain int,
  // so a clone starts from its source's value and then counts alone.
  std::shared_ptr<int> format_count_ = std::make_shared<int>(0);
  int build_config_count_ = 0;
  morv_core::Kwargs received_kwargs_;
};

// An output holding `text` and, when given, tool calls and usage.
morv_inference::schema::LMOutput text_output(
    std::string text, std::vector<morv_inference::schema::ToolCall> tool_calls = {},
    std::optional<morv_inference::schema::TokenUsage> usage = std::nullopt);

using Json = morv_core::Json;
using BaseLMInvoker = morv_inference::lm_invoker::BaseLMInvoker;
using LMInvokerOptions = morv_inference::lm_invoker::LMInvokerOptions;
using LMOutput = morv_inference::schema::LMOutput;
using Message = morv_inference::schema::Message;

inline std::shared_ptr<ScriptedInvoker> ScriptedInvoker::create(
    morv_inference::schema::ModelId model_id, LMInvokerOptions options, Capabilities capabilities) {
  // Plain `new` is used because `make_shared` cannot reach the protected constructor. The object
  // is fully built before `initialized` receives it, so virtual calls made from there reach this
  // class's overrides, which a base constructor could not do.
  return initialized(std::shared_ptr<ScriptedInvoker>(
      new ScriptedInvoker(std::move(model_id), std::move(options), std::move(capabilities))));
}

inline std::shared_ptr<ScriptedInvoker> ScriptedInvoker::create(std::string_view model_id,
                                                                LMInvokerOptions options,
                                                                Capabilities capabilities) {
  return create(morv_inference::schema::ModelId::from_string(model_id), std::move(options),
                std::move(capabilities));
}

inline std::shared_ptr<BaseLMInvoker> ScriptedInvoker::from_kwargs(
    const morv_core::Kwargs& kwargs) {
  // The provider is fixed whatever the kwargs hold; only the name can be changed, and without
  // `model_name` it keeps the `ModelId` default.
  morv_inference::schema::ModelId model_id{morv_inference::schema::ModelProvider::kGroq};
  if (auto name = kwargs.get_json("model_name")) {
    model_id.name = name->get<std::string>();
  }
  auto invoker = create(model_id, LMInvokerOptions::from_kwargs(kwargs));
  // Stored after `create` returns, so code running during creation still sees empty kwargs. An
  // invoker made through `create` directly keeps them empty.
  invoker->received_kwargs_ = kwargs;
  return invoker;
}

// An asio awaitable starts running only when awaited, so nothing is recorded or popped before
// then. `config` and `streamer` are not copied into the coroutine, so the caller must keep them
// alive until it finishes.
inline boost::asio::awaitable<LMOutput> ScriptedInvoker::_invoke(Json messages, const Json& config,
                                                                 OutputTransformerChain* streamer,
                                                                 bool stream) {
  // Recorded before the script is checked, so a call that throws still appears in `calls()`.
  calls_.push_back({messages, config, stream, streamer != nullptr});
  if (script_.empty()) {
    throw morv_core::RuntimeError("the script has no step left");
  }
  // The step leaves the queue before anything can suspend or throw, so a failed or cancelled call
  // still uses it up. With an error and then an output queued, the first call raises and the
  // second returns the output.
  ScriptStep step = std::move(script_.front());
  script_.pop_front();
  if (step.hang_seconds > 0) {
    // The cast is required because fractional seconds do not convert implicitly to the clock's
    // integer ticks; 0.25 becomes 250 ms. If the wait is cancelled, `async_wait` throws here, and
    // the step's events, error and output are never reached.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(step.hang_seconds)));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if (stream && streamer != nullptr) {
    for (std::size_t i = 0; i < step.events.size(); ++i) {
      // The first chunk is marked once per step and before its event goes out. A step without
      // events never marks it.
      if (i == 0) {
        streamer->mark_first_chunk();
      }
      co_await streamer->emit(*step.events[i]);
    }
  }
  // Checked after the events, so a step holding both acts like a stream that breaks off partway.
  if (step.error) {
    std::rethrow_exception(step.error);
  }
  co_return step.output.value_or(LMOutput{});
}

inline Json ScriptedInvoker::_format_messages(const std::vector<Message>& messages) const {
  ++*format_count_;
  Json formatted = Json::array();
  for (const Message& message : messages) {
    formatted.push_back(message.to_json());
  }
  return formatted;
}

inline boost::asio::awaitable<std::vector<Message>> ScriptedInvoker::_prepare_messages(
    std::vector<Message> messages) {
  ++prepare_count_;
  co_return messages;
}

inline void ScriptedInvoker::_build_config() {
  // Tested before the counter and `builtin_config_` change, so a rejected build leaves both as
  // they were. Since the flag is shared, a test that kept its own copy of the `Capabilities` can
  // switch it after creation.
  if (*capabilities_.fail_build_config) {
    throw morv_core::RuntimeError("configuration rejected");
  }
  ++build_config_count_;
  // Rebuilt from empty each time, so removed tools or a cleared schema leave no stale keys. One
  // tool named `lookup` gives `{"tools": ["lookup"]}`; with no tools the key is absent.
  builtin_config_ = Json::object();
  if (!tools_.empty()) {
    Json names = Json::array();
    for (const morv_core::Tool& tool : tools_) {
      names.push_back(tool.name());
    }
    builtin_config_["tools"] = names;
  }
  if (response_schema_) {
    builtin_config_["response_format"] = "json_schema";
  }
}

inline std::shared_ptr<BaseLMInvoker> ScriptedInvoker::_clone_object() const {
  return std::shared_ptr<BaseLMInvoker>(new ScriptedInvoker(*this));
}

inline LMOutput text_output(std::string text,
                            std::vector<morv_inference::schema::ToolCall> tool_calls,
                            std::optional<morv_inference::schema::TokenUsage> usage) {
  LMOutput output;
  // Text is added first and even when empty, so it precedes the tool calls in the output; an empty
  // tool call list adds nothing.
  output.add_text(std::move(text));
  if (!tool_calls.empty()) {
    output.add_tool_call(std::move(tool_calls));
  }
  output.token_usage = usage;
  return output;
}

}  // namespace morv_test
