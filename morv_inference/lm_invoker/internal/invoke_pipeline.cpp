/*
 * Turns a request into a finished model output. The input is reduced once to a message list and a
 * merged configuration; both stay in the outer call's frame, and the tool loop extends the list
 * between model calls. Every retry attempt gets its own copy of the messages, so what preparation
 * changes in one attempt does not reach the next. The event emitter doubles as the streaming
 * switch along the whole path. Token counting shares the input processing but retries only the
 * provider's count.
 */
#include "morv_inference/lm_invoker/internal/invoke_pipeline.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/input_transformer/input_transformer_chain.hpp"
#include "morv_inference/internal/span_end.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/observability/lm_span_attribute_setter.hpp"
#include "morv_inference/observability/lm_stream_trace.hpp"
#include "morv_inference/observability/lm_trace_content.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/utils/validation.hpp"
#include "platform/otel/span.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_inference::lm_invoker {

namespace internal {

using morv_core::Json;

bool streaming_prevented(const std::optional<schema::ResponseSchema>& schema) {
  if (!schema) {
    return false;
  }
  // An empty JSON schema counts as no schema, so {} leaves streaming on, while a record class
  // counts as soon as its pointer is not null.
  if (const auto* mapping = std::get_if<Json>(&*schema)) {
    return !mapping->empty();
  }
  return std::get<std::shared_ptr<const schema::RecordClass>>(*schema) != nullptr;
}

void carry_usage(const schema::LMOutput& previous, schema::LMOutput& next) {
  const std::string status_key(observability::SpanAttribute::USAGE_STATUS);
  const std::string reason_key(observability::SpanAttribute::USAGE_INVALID_REASON);
  // The sum is built pair by pair, because the next output becomes the previous one in the
  // following round: calls of 10, 5 and 7 tokens give 15 and then 22. If either side has no usage,
  // nothing is added and the next output keeps its own value.
  if (previous.token_usage && next.token_usage) {
    next.token_usage = *next.token_usage + *previous.token_usage;
  }
  const auto status = previous.metadata.find(status_key);
  if (status == previous.metadata.end() || !status->is_string() ||
      status->get_ref<const std::string&>() != OutputType::INVALID) {
    return;
  }
  // Discards even the sum made above, since a total with a rejected part is not known. A status or
  // reason that the next output already has is kept over the earlier one.
  next.token_usage.reset();
  if (!next.metadata.contains(status_key)) {
    next.metadata[status_key] = std::string(OutputType::INVALID);
  }
  const auto reason = previous.metadata.find(reason_key);
  // A null reason or an empty string counts as no reason and is not copied.
  if (reason != previous.metadata.end() && !reason->is_null() &&
      !(reason->is_string() && reason->get_ref<const std::string&>().empty()) &&
      !next.metadata.contains(reason_key)) {
    next.metadata[reason_key] = *reason;
  }
}

std::string tool_output_text(const Json& result) {
  // The string test keeps text free of added quotes; a JSON true becomes "True" and a null becomes
  // "None".
  return result.is_string() ? result.get<std::string>() : morv_core::py_str(result);
}

}  // namespace internal

using morv_core::Json;
using schema::LMOutput;
using schema::Message;
using schema::MessageContent;
using schema::MessageRole;

// The order of the steps matters. Validation sees what the input transformers produced, the
// content policy sees attachments before they are expanded into context parts, and the system
// message is handled last, on the list that results. That last step also supplies the first
// entries of the runtime configuration.
std::pair<std::vector<Message>, Json> BaseLMInvoker::_process_input(
    schema::LMInput messages, const std::optional<Json>& config) const {
  std::vector<Message> working = schema::to_message_list(std::move(messages));
  working = input_transformer::InputTransformerChain::from_configs(input_transformers_)
                .transform(std::move(working));
  _validate_messages(working);
  working = _apply_content_policy(std::move(working));
  working = _apply_attachment_context(std::move(working));
  auto [to_send, runtime_config] = _handle_system_message(std::move(working));
  // A given configuration replaces the defaults as a whole; the two are not merged. With defaults
  // {"temperature": 0}, a call that passes {"top_p": 0.5} takes no temperature from them.
  const Json& given = config ? *config : default_config_;
  const Json& required = _required_config();
  // Room first: an object that grows copies every member it holds.
  morv_core::reserve_members(runtime_config,
                             builtin_config_.size() + required.size() + given.size());
  // Later layers win: the entries from the system message step, then the builtin configuration,
  // then the required one, then the given or default one. A key set to 1 as builtin, 2 as required
  // and 3 by the call ends as 3.
  for (const auto& [key, value] : builtin_config_.items()) {
    runtime_config[key] = value;
  }
  Json user_config = required;
  morv_core::reserve_members(user_config, given.size());
  for (const auto& [key, value] : given.items()) {
    user_config[key] = value;
  }
  std::string overlapping;
  // This has to run before the merge below, after which every user key would be found in the
  // runtime configuration. Required keys are part of the user configuration by now, so they can
  // cause the warning too.
  for (const auto& [key, value] : user_config.items()) {
    if (runtime_config.contains(key)) {
      overlapping += (overlapping.empty() ? "" : ", ") + morv_core::py_repr_str(key);
    }
  }
  if (!overlapping.empty()) {
    _logger().warning("The following config keys will overwrite the builtin config: {" +
                      overlapping +
                      "}. Please note that this may alter the behavior defined during init time.");
  }
  // The call's own copy: its values move over.
  for (auto entry : user_config.items()) {
    runtime_config[entry.key()] = std::move(entry.value());
  }
  return {std::move(to_send), std::move(runtime_config)};
}

std::vector<Message> BaseLMInvoker::_apply_content_policy(std::vector<Message> messages) const {
  if (!content_policy_) {
    return messages;
  }
  std::vector<Message> constrained;
  constrained.reserve(messages.size());
  for (const Message& message : messages) {
    // Copying the whole message keeps its role and other fields; the contents are then rebuilt
    // with one enforced item for each original, in the same order.
    Message copy = message;
    copy.contents.clear();
    for (const MessageContent& content : message.contents) {
      copy.contents.push_back(content_policy_->enforce(content));
    }
    constrained.push_back(std::move(copy));
  }
  return constrained;
}

std::vector<Message> BaseLMInvoker::_apply_attachment_context(std::vector<Message> messages) const {
  for (Message& message : messages) {
    const bool has_attachment = std::any_of(
        message.contents.begin(), message.contents.end(),
        [](const auto& content) { return std::holds_alternative<schema::AttachmentPtr>(content); });
    // Messages of other roles keep their attachments as they are, and a user message without one
    // is not rebuilt.
    if (message.role != MessageRole::kUser || !has_attachment) {
      continue;
    }
    // An attachment may become several parts, which take its place in the order: a text, an
    // attachment that yields two parts and a text become four items. The old contents are moved
    // from along the way, so the new list must replace them afterwards.
    std::vector<MessageContent> contents;
    for (MessageContent& content : message.contents) {
      if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
        for (MessageContent& part : (*attachment)->to_context_contents()) {
          contents.push_back(std::move(part));
        }
      } else {
        contents.push_back(std::move(content));
      }
    }
    message.contents = std::move(contents);
  }
  return messages;
}

platform::otel::Span BaseLMInvoker::_build_invoke_span(bool stream,
                                                       const Json& trace_attributes) const {
  return observability::start_model_call_span("chat", _get_otel_provider_name(),
                                              model_name().value_or(""), trace_attributes, stream);
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::invoke(
    schema::LMInput messages, std::optional<Json> hyperparameters,
    std::optional<morv_core::EventEmitter> event_emitter, int max_calls,
    std::optional<Json> trace_attributes, std::optional<TraceConfig> trace_config) {
  // Both forms of the call meet here, so checks and defaults need to be kept in one place only.
  return invoke(std::move(messages), InvokeOptions{.hyperparameters = std::move(hyperparameters),
                                                   .event_emitter = std::move(event_emitter),
                                                   .max_calls = max_calls,
                                                   .trace_attributes = std::move(trace_attributes),
                                                   .trace_config = std::move(trace_config)});
}

// A plain function: the invoker is held from the moment of the call, and the
// arguments move into the frame of the coroutine that does the work.
boost::asio::awaitable<LMOutput> BaseLMInvoker::invoke(schema::LMInput messages,
                                                       InvokeOptions options) {
  // For an invoker that no shared_ptr owns, lock() gives null and nothing is held; its owner must
  // then keep it alive until the call has ended.
  return run_invoke(weak_from_this().lock(), std::move(messages), std::move(options));
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::run_invoke(
    std::shared_ptr<BaseLMInvoker> /*keep_alive*/, schema::LMInput messages,
    InvokeOptions options) {
  // The coroutine body starts when the result is awaited, so this error is raised at the await and
  // not by the plain function above.
  if (options.max_calls < 1) {
    throw morv_core::ValueError("`max_calls` cannot be lower than 1.");
  }
  // The capture scope is opened and closed before the first suspension: the
  // snapshot, not the scope, travels with the call.
  observability::LMTraceContentConfig content_config =
      observability::snapshot_lm_trace_content(options.trace_config.value_or(TraceConfig{}));
  // The trace context must be made before the input is processed: the messages are moved away
  // there, and the system message is read here as the caller gave it.
  const auto trace_context =
      std::make_shared<const observability::LMTraceContext>(observability::LMTraceContext::create(
          utils::validate_trace_attributes(options.trace_attributes.value_or(Json()), _logger()),
          std::move(content_config), _get_system_message(messages)));

  const bool prevent_streaming = internal::streaming_prevented(response_schema_) ||
                                 _has_native_tool(schema::NativeToolType::kImageGeneration);
  // Dropping the emitter is what turns streaming off, because the later steps decide by its
  // presence alone.
  if (prevent_streaming) {
    options.event_emitter.reset();
  }
  if (_logger().enabled_for(morv_core::LogLevel::kInfo)) {
    _logger().info("Invoking %r", model_id_.to_log_string());
  }
  // Taken before input processing and read after the tool loop, so the duration includes
  // transformers, retries and tool runs as well as the model's own time.
  const auto start = std::chrono::steady_clock::now();

  auto processed = _process_input(std::move(messages), options.hyperparameters);
  // Both references point into `processed`, which has to stay in this frame until the tool loop is
  // done, as the loop appends to this same list.
  std::vector<Message>& runtime_messages = processed.first;
  const Json& runtime_config = processed.second;
  LMOutput output = co_await _invoke_with_span(runtime_messages, runtime_config,
                                               options.event_emitter, trace_context);
  // The loop's state lives in a frame of its own, made only when a tool runs:
  // this frame stays small enough for the allocator's per-thread cache.
  if (options.max_calls > 1 && !output.tool_calls().empty()) {
    co_await run_tool_loop(output, runtime_messages, runtime_config, options, trace_context);
  }

  output.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log_output(output);
  co_return output;
}

boost::asio::awaitable<void> BaseLMInvoker::run_tool_loop(
    LMOutput& output, std::vector<Message>& messages, const Json& config,
    const InvokeOptions& options,
    const std::shared_ptr<const observability::LMTraceContext>& trace_context) {
  // The count starts at 1 because the caller has already made the first model call. A limit of 3
  // therefore allows two rounds here; if the model still asks for tools after them, the output is
  // returned with those calls unanswered.
  int lm_calls = 1;
  while (!output.tool_calls().empty() && lm_calls < options.max_calls) {
    // Built from the output while it still holds this round's tool calls, as it is overwritten at
    // the end of the round.
    Message tool_call_message = _build_tool_call_message(output);
    std::vector<boost::asio::awaitable<Message>> tool_runs;
    for (const std::shared_ptr<schema::ToolCall>& tool_call : output.tool_calls()) {
      tool_runs.push_back(_invoke_tool(*tool_call));
    }
    std::vector<Message> tool_results = co_await morv_core::parallel_gather(std::move(tool_runs));
    // The list grows only after the tools have succeeded; a tool that throws ends the invocation
    // before this point. The request goes in ahead of its results, so the next model call reads
    // them as answers to it.
    messages.push_back(std::move(tool_call_message));
    for (Message& result : tool_results) {
      messages.push_back(std::move(result));
    }
    LMOutput new_output =
        co_await _invoke_with_span(messages, config, options.event_emitter, trace_context);
    // Has to come before the move below, while `output` still holds the usage of the earlier
    // calls.
    internal::carry_usage(output, new_output);
    output = std::move(new_output);
    ++lm_calls;
  }
}

// The printed form is only for the log: a call that succeeded must not fail
// because its output cannot be printed (deeply nested structured output).
void BaseLMInvoker::log_output(const LMOutput& output) const {
  // Tested first so that the printed form is not built for a line the log would drop.
  if (!_logger().enabled_for(morv_core::LogLevel::kDebug)) {
    return;
  }
  try {
    _logger().debug("Invocation output: " + output.repr());
  } catch (const std::exception& error) {
    _logger().warning("The invocation output could not be printed for the log: " +
                      std::string(error.what()));
  }
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::_invoke_with_span(
    const std::vector<Message>& messages, const Json& config,
    const std::optional<morv_core::EventEmitter>& event_emitter,
    const std::shared_ptr<const observability::LMTraceContext>& trace_context) {
  const bool stream = event_emitter.has_value();
  platform::otel::Span span = _build_invoke_span(stream, trace_context->trace_attributes());
  const morv_inference::internal::SpanEnd end_span(span);
  // One state serves all retry attempts of this model call; it is null when the call does not
  // stream.
  const auto stream_trace =
      stream ? std::make_shared<observability::LMStreamTraceState>(span) : nullptr;

  // The attributes are read from the call's records: a span that records
  // nothing (no tracer provider installed) is not worth the reading.
  const bool recording = span.is_recording();
  if (recording) {
    span_setter_->set_system_instructions(span, *trace_context, messages);
    span_setter_->set_tool_definitions(span, *trace_context, tools_, native_tools_);
    span_setter_->set_input_content(span, *trace_context, messages);
  }

  std::optional<LMOutput> output;
  std::exception_ptr failure;
  try {
    // The lambda and the retry configuration are held by reference, which works because this frame
    // stays suspended until the retries have ended. Messages and emitter are passed by value to
    // each attempt, so an attempt that moves from them leaves the originals whole for the next.
    auto attempts = morv_core::retry(
        [this, &messages, &config, &event_emitter, &stream_trace]() {
          return _invoke_single(messages, config, event_emitter, stream_trace);
        },
        std::cref(retry_config_));
    auto call = observability::in_call_span(span, std::move(attempts));
    output = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Reached once the retries have given up, so the failure is recorded once for the whole call.
    // An attempt that failed before a successful one is not recorded here. The caller receives the
    // same exception.
    observability::record_call_failure(span, failure);
    std::rethrow_exception(failure);
  }

  if (recording) {
    span_setter_->set_output_content(span, *trace_context, *output);
    span_setter_->set_usage(span, *output);
    span_setter_->set_response_metadata(span, *output);
  }
  co_return std::move(*output);
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::_invoke_single(
    std::vector<Message> messages, const Json& config,
    std::optional<morv_core::EventEmitter> event_emitter,
    std::shared_ptr<observability::LMStreamTraceState> stream_trace) {
  // Preparation belongs to the attempt, so it is repeated on a retry, and an error raised in it
  // falls under the retry policy too.
  std::vector<Message> prepared = co_await _prepare_messages(std::move(messages));
  output_transformer::OutputTransformerChain::FirstChunkCallback callback;
  if (stream_trace) {
    // The callback holds its own shared pointer, so the trace state lives as long as the chain
    // that may call it.
    callback = [stream_trace] { stream_trace->record_first_chunk(); };
  }
  // Read before the emitter is moved into the chain, so that nothing below depends on a moved-from
  // value.
  const bool stream = event_emitter.has_value();
  auto chain = output_transformer::OutputTransformerChain::from_configs(
      output_transformers_, std::move(event_emitter), std::move(callback));
  // Comes after preparation, so the time spent preparing messages lies before the marked start. A
  // retried attempt marks its start again on the shared state.
  if (stream_trace) {
    stream_trace->start_request();
  }
  // Points at the local chain, which must therefore stay in this frame until the awaited call has
  // finished streaming through it.
  OutputTransformerChain* streamer = stream ? &chain : nullptr;
  // An invoker that can make the request straight from the prepared messages returns an awaitable
  // here, and the formatting to JSON is skipped. An empty result selects the general path below.
  // On both paths the chain then transforms the complete output in place.
  std::optional<boost::asio::awaitable<LMOutput>> direct =
      _invoke_direct(prepared, config, streamer, stream);
  // Two branches, not a conditional expression (docs/architecture.md,
  // awaited calls). Neither default-constructs an output (whose empty
  // objects allocate) only to assign over it.
  if (direct) {
    LMOutput output = co_await std::move(*direct);
    chain.transform(output);
    co_return output;
  }
  LMOutput output = co_await _invoke(_format_messages(prepared), config, streamer, stream);
  chain.transform(output);
  co_return output;
}

// The tool call is taken by value because the runs are first collected and only started by the
// gather; each frame then owns its name, arguments and id.
boost::asio::awaitable<Message> BaseLMInvoker::_invoke_tool(schema::ToolCall tool_call) const {
  const auto found = tool_dict_.find(tool_call.name);
  if (found == tool_dict_.end()) {
    // A name the model made up ends the whole invocation through the gather; it is not reported
    // back to the model as a tool result.
    throw morv_core::ValueError("Tool " + morv_core::py_repr_str(tool_call.name) +
                                " not found in the tool dictionary.");
  }
  // The copy stays in this frame while the tool runs, so the suspended call does not depend on the
  // dictionary's entry.
  const morv_core::Tool tool = found->second;
  const Json result = co_await tool.invoke(tool_call.args);
  // The result travels as a user message, and the call's id ties it to the request it answers.
  co_return Message::user(
      MessageContent(schema::ToolResult::create(tool_call.id, internal::tool_output_text(result))));
}

// ---------------------------------------------------------------------------
// Context window and token counting

boost::asio::awaitable<schema::ContextWindow> BaseLMInvoker::get_context_window() {
  // The retried lambda uses `this` across suspensions, so the invoker is held for the whole
  // coroutine although the variable is not read again.
  const std::shared_ptr<BaseLMInvoker> keep_alive = weak_from_this().lock();
  co_return co_await morv_core::retry([this]() { return _get_context_window(); },
                                      std::cref(retry_config_));
}

// Processing, preparation and formatting run once: a retried count asks the
// provider again with the same request.
boost::asio::awaitable<std::int64_t> BaseLMInvoker::count_input_tokens(schema::LMInput messages) {
  return run_count_input_tokens(weak_from_this().lock(), std::move(messages));
}

boost::asio::awaitable<std::int64_t> BaseLMInvoker::run_count_input_tokens(
    std::shared_ptr<BaseLMInvoker> /*keep_alive*/, schema::LMInput messages) {
  // No hyperparameters, so the invoker's defaults apply as they do to a call.
  auto processed = _process_input(std::move(messages), std::nullopt);
  // The configuration and the formatted messages need to be locals here, since the lambda below
  // refers to them in every attempt.
  const Json runtime_config = std::move(processed.second);
  std::vector<Message> prepared = co_await _prepare_messages(std::move(processed.first));
  const Json formatted = _format_messages(prepared);
  co_return co_await morv_core::retry(
      [this, &formatted, &runtime_config]() {
        return _count_input_tokens(formatted, runtime_config);
      },
      std::cref(retry_config_));
}
}  // namespace morv_inference::lm_invoker
