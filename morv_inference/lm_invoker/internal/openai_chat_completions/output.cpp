#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"

#include <cmath>
#include <limits>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/openai_chat_completions.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/record.hpp"
#include "morv_inference/utils/openai.hpp"
#include "platform/json_repair/json_repair.hpp"
#include "platform/openai/chat_completion_chunk.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;

using morv_core::Json;
using observability::SpanAttribute;
using schema::LMOutput;
using wire::openai_chat_completions::InputType;
using wire::openai_chat_completions::Key;
using wire::openai_chat_completions::OutputType;

namespace {

const Json kAbsentChatMember;

}  // namespace

bool is_text(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

ResponseView view_of(const Json& response) {
  ResponseView view;
  const Json& choices = optional_member(response, "choices");
  if (choices.is_array() && !choices.empty()) {
    view.has_choices = true;
    const Json& reason = optional_member(choices.front(), Key::FINISH_REASON);
    if (is_text(reason)) {
      view.finish_reason = reason.get<std::string>();
    }
    for (const auto& choice : choices) {
      const Json& message = optional_member(choice, Key::MESSAGE);
      const Json& item = !is_truthy(message) ? optional_member(choice, "delta") : message;
      view.annotations.push_back(&optional_member(item, "annotations"));
    }
  }
  view.provider = &optional_member(response, Key::PROVIDER);
  view.usage = &optional_member(response, Key::USAGE);
  return view;
}

ResponseView view_of_chunk(const platform::openai::ChatCompletionChunk& chunk) {
  ResponseView view;
  view_of_chunk(chunk, view);
  return view;
}

void view_of_chunk(const platform::openai::ChatCompletionChunk& chunk, ResponseView& view) {
  view.has_choices = !chunk.choices.empty();
  view.finish_reason.reset();
  view.annotations.clear();
  if (view.has_choices) {
    const auto& reason = chunk.choices.front().finish_reason;
    if (reason && !reason->empty()) {
      view.finish_reason = *reason;
    }
    for (const auto& choice : chunk.choices) {
      view.annotations.push_back(&choice.annotations);
    }
  }
  view.provider = &chunk.provider;
  view.usage = &chunk.usage;
}

void raise_if_response_error(const Json& error) {
  if (!error.is_object() || error.empty()) {
    return;
  }
  const Json& message = optional_member(error, Key::MESSAGE);
  std::optional<std::string> text;
  if (message.is_string()) {
    text = message.get<std::string>();
  }
  throw utils::build_openai_embedded_error(text, optional_member(error, Key::CODE));
}

std::optional<std::string> extract_reasoning(const Json& message) {
  for (std::string_view name : {Key::REASONING_CONTENT, Key::REASONING}) {
    const Json& value = optional_member(message, name);
    if (is_text(value)) {
      return value.get<std::string>();
    }
  }
  return std::nullopt;
}

void process_thinking(const Json& message, LMOutput& output, const TranslatorContext& context) {
  if (!context.thinking_enabled) {
    return;
  }
  if (auto reasoning = extract_reasoning(message)) {
    schema::Thinking thinking;
    thinking.thinking = std::move(*reasoning);
    output.add_thinking(std::move(thinking));
  }
}

namespace {

// The text parsed with the depth limit, or nothing when it is not JSON; a
// document nested past the limit still raises.
std::optional<Json> try_parse(std::string_view text) {
  try {
    return morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

void process_text(const Json& message, LMOutput& output, const TranslatorContext& context) {
  const Json& refusal = optional_member(message, Key::REFUSAL);
  if (is_text(refusal)) {
    output.add_text(refusal.get<std::string>());
    return;
  }
  const Json& content = optional_member(message, Key::CONTENT);
  if (!is_text(content)) {
    return;
  }
  const BaseLMInvoker& invoker = *context.invoker;
  const auto& schema = invoker.response_schema();
  const auto* mapping = schema ? std::get_if<Json>(&*schema) : nullptr;
  if (schema && (mapping == nullptr || is_truthy(*mapping))) {
    auto structured = InvokerPeer::extract_structured_output(
        invoker, platform::json_repair::repair_json(content.get<std::string>()));
    output.add_output(schema::LMOutputType::kStructured, std::move(structured));
    return;
  }
  output.add_text(content.get<std::string>());
}

schema::ToolCall tool_call_from(const Json& entry) {
  const Json& function = optional_member(entry, Key::FUNCTION);
  const Json& id = optional_member(entry, Key::ID);
  const Json& name = optional_member(function, Key::NAME);
  const Json& arguments = optional_member(function, Key::ARGUMENTS);
  if (!arguments.is_string()) {
    throw morv_core::TypeError("Tool call arguments must be a JSON text, got " +
                               std::string(morv_core::py_type_name(arguments)) + ".");
  }
  return schema::ToolCall::create(id.is_string() ? id.get<std::string>() : std::string(),
                                  name.is_string() ? name.get<std::string>() : std::string(),
                                  morv_core::parse_json(arguments.get<std::string>()));
}

void process_tool_calls(const Json& message, LMOutput& output, const TranslatorContext& context) {
  const Json& tool_calls = optional_member(message, Key::TOOL_CALLS);
  if (!context.has_function_tools || !tool_calls.is_array() || tool_calls.empty()) {
    return;
  }
  std::vector<schema::ToolCall> calls;
  for (const auto& entry : tool_calls) {
    calls.push_back(tool_call_from(entry));
  }
  output.add_tool_call(std::move(calls));
}

std::optional<std::int64_t> usage_count(const Json& object, std::string_view name) {
  const Json& value = optional_member(object, name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isfinite(number) && std::floor(number) == number &&
        std::abs(number) < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw morv_core::ValueError("Token count '" + std::string(name) +
                              "' is not a whole number: " + morv_core::py_repr(value) + ".");
}

schema::TokenUsage read_usage(const Json& usage) {
  const Json& input_details = optional_member(usage, "prompt_tokens_details");
  const Json& output_details = optional_member(usage, "completion_tokens_details");
  return schema::TokenUsage::from_token_details(usage_count(usage, "prompt_tokens"),
                                                usage_count(usage, "completion_tokens"),
                                                usage_count(input_details, Key::CACHED_TOKENS),
                                                usage_count(input_details, Key::CACHE_WRITE_TOKENS),
                                                usage_count(output_details, "reasoning_tokens"));
}

void process_analytics(const ResponseView& response, LMOutput& output,
                       const UsageReader& usage_reader, const morv_core::Logger& logger,
                       const schema::ModelId& model_id) {
  if (response.finish_reason) {
    output.finish_details = morv_core::json_object({{Key::FINISH_REASON, *response.finish_reason}});
  }
  const Json& provider = response.provider ? *response.provider : kAbsentChatMember;
  if (is_truthy(provider)) {
    output.metadata[Key::PROVIDER] =
        provider.is_string() ? provider.get<std::string>() : morv_core::py_str(provider);
  }
  const Json& usage = response.usage ? *response.usage : kAbsentChatMember;
  if (usage.is_null()) {
    return;
  }
  const Json& status = optional_member(output.metadata, SpanAttribute::USAGE_STATUS);
  if (status.is_string() && status.get<std::string>() == OutputType::INVALID) {
    return;
  }
  const Json& byok = optional_member(usage, Key::IS_BYOK);
  if (byok.is_boolean()) {
    output.metadata[Key::IS_BYOK] = byok;
  }
  try {
    if (!usage.is_object()) {
      throw morv_core::ValueError("Usage is not a mapping: " + morv_core::py_repr(usage) + ".");
    }
    output.token_usage = usage_reader(usage);
  } catch (const morv_core::ValueError& error) {
    output.token_usage.reset();
    output.metadata[SpanAttribute::USAGE_STATUS] = OutputType::INVALID;
    output.metadata[SpanAttribute::USAGE_INVALID_REASON] = error.what();
    logger.warning("Invalid token usage from '" + model_id.to_string() + "': " + error.what() +
                   "; returning the response without usage analytics.");
  }
}

bool is_string_typed(const Json& property) {
  if (optional_member(property, Key::TYPE) == InputType::STRING) {
    return true;
  }
  for (std::string_view name : {Key::ANY_OF, Key::ONE_OF}) {
    const Json& members = optional_member(property, name);
    if (!members.is_array()) {
      continue;
    }
    for (const auto& member : members) {
      if (optional_member(member, Key::TYPE) == InputType::STRING) {
        return true;
      }
    }
  }
  return false;
}

void normalize_tool_call(schema::ToolCall& tool_call,
                         const std::map<std::string, morv_core::Tool>& tool_dict) {
  auto tool = tool_dict.find(tool_call.name);
  if (tool == tool_dict.end() || !tool_call.args.is_object()) {
    return;
  }
  const Json& properties = optional_member(tool->second.input_schema(), Key::PROPERTIES);
  for (auto& [name, value] : tool_call.args.items()) {
    if (!value.is_string() || is_string_typed(optional_member(properties, name))) {
      continue;
    }
    try {
      if (auto parsed = try_parse(value.get_ref<const std::string&>())) {
        value = std::move(*parsed);
      }
    } catch (const morv_core::RecursionError&) {
      // Too deep to take apart: the argument stays the text it came as.
    }
  }
}

void normalize_output_tool_calls(LMOutput& output,
                                 const std::map<std::string, morv_core::Tool>& tool_dict) {
  for (auto& item : output.outputs) {
    if (item.type != morv_core::to_string(schema::LMOutputType::kToolCall)) {
      continue;
    }
    if (auto* call = std::get_if<std::shared_ptr<schema::ToolCall>>(&item.output); call && *call) {
      normalize_tool_call(**call, tool_dict);
    }
  }
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
