/*
 * Turns a chat completions answer into an `LMOutput`. `process_answer` reads a whole body: an
 * embedded error is raised first, then each choice adds its thinking, text and tool calls, then
 * finish reason, provider and usage are recorded, and last the tool arguments are fitted to the
 * tools' schemas. The same template readers serve the functions that take JSON trees, so both ways
 * give the same results. Unusable token counts are noted in the metadata and don't cost the caller
 * the answer, whereas malformed tool call arguments do raise.
 */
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
#include "platform/json_reader.hpp"
#include "platform/json_repair/json_repair.hpp"
#include "platform/json_view.hpp"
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

// A null value with static lifetime, viewed by `process_analytics` when a response has no provider
// or usage pointer.
const Json kAbsentChatMember;

}  // namespace

bool is_text(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// The view stores addresses of members rather than copies, so the response must outlive it. The
// finish reason is the exception, being copied as text.
ResponseView view_of(const Json& response) {
  ResponseView view;
  const Json& choices = optional_member(response, "choices");
  if (choices.is_array() && !choices.empty()) {
    view.has_choices = true;
    // Only the first choice's finish reason counts, while annotations are collected from every
    // choice.
    const Json& reason = optional_member(choices.front(), Key::FINISH_REASON);
    if (is_text(reason)) {
      view.finish_reason = reason.get<std::string>();
    }
    for (const auto& choice : choices) {
      const Json& message = optional_member(choice, Key::MESSAGE);
      // A streamed chunk carries "delta" where a whole response carries "message"; an empty or
      // null message also falls back to it.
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

// Refills a view the caller may reuse from chunk to chunk. The stored pointers lead into this
// chunk and are valid only while it lives.
void view_of_chunk(const platform::openai::ChatCompletionChunk& chunk, ResponseView& view) {
  view.has_choices = !chunk.choices.empty();
  // Cleared first, since otherwise the finish reason and annotations of an earlier chunk would be
  // taken for this one's.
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

namespace {

// The readers below are written once over a JSON view: a parsed tree
// (`TreeView`) or the answer's text read in place (`DomView`).

template <class View>
void raise_embedded_error(View error) {
  // A null or empty error member means success, so only an object with content raises.
  if (!error.is_object() || !error.truthy()) {
    return;
  }
  View message = error[Key::MESSAGE];
  std::optional<std::string> text;
  if (message.is_string()) {
    text = std::string(message.text());
  }
  // The message is optional, but the code is passed as JSON whatever its type, so an error with a
  // code and no text is still raised.
  throw utils::build_openai_embedded_error(text, error[Key::CODE].json());
}

template <class View>
std::optional<std::string> read_reasoning(View message) {
  // Two member names can carry the reasoning. The first with a non-empty text wins and they're
  // never joined.
  for (std::string_view name : {Key::REASONING_CONTENT, Key::REASONING}) {
    const std::string_view value = message[name].text();
    if (!value.empty()) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

template <class View>
void read_thinking(View message, LMOutput& output, const TranslatorContext& context) {
  // Reasoning the server sends anyway is dropped when thinking isn't enabled.
  if (!context.thinking_enabled) {
    return;
  }
  if (auto reasoning = read_reasoning(message)) {
    schema::Thinking thinking;
    thinking.thinking = std::move(*reasoning);
    output.add_thinking(std::move(thinking));
  }
}

// The text parsed with the depth limit, or nothing when it is not JSON; a
// document nested past the limit still raises.
std::optional<Json> try_parse(std::string_view text) {
  try {
    return morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
    return std::nullopt;
  }
}

template <class View>
void read_text(View message, LMOutput& output, const TranslatorContext& context) {
  const std::string_view refusal = message[Key::REFUSAL].text();
  // A refusal replaces the content and is added as plain text even when a response schema is set,
  // since it wouldn't fit the schema.
  if (!refusal.empty()) {
    output.add_text(std::string(refusal));
    return;
  }
  const std::string_view content = message[Key::CONTENT].text();
  if (content.empty()) {
    return;
  }
  const BaseLMInvoker& invoker = *context.invoker;
  const auto& schema = invoker.response_schema();
  const auto* mapping = schema ? std::get_if<Json>(&*schema) : nullptr;
  // A record class always asks for structured output, a JSON schema only when it isn't empty: with
  // {} as schema the content stays plain text.
  if (schema && (mapping == nullptr || is_truthy(*mapping))) {
    // The text is repaired before extraction, so slightly malformed JSON from the model can still
    // be used.
    auto structured = InvokerPeer::extract_structured_output(
        invoker, platform::json_repair::repair_json(std::string(content)));
    output.add_output(schema::LMOutputType::kStructured, std::move(structured));
    return;
  }
  output.add_text(std::string(content));
}

template <class View>
schema::ToolCall read_tool_call(View entry) {
  View function = entry[Key::FUNCTION];
  View arguments = function[Key::ARGUMENTS];
  // The arguments have to arrive as text that itself holds JSON, such as "{\"x\": 1}", which
  // becomes an object with x = 1. An object sent directly is refused, and text that doesn't parse
  // raises from `parse_json`.
  if (!arguments.is_string()) {
    throw morv_core::TypeError("Tool call arguments must be a JSON text, got " +
                               std::string(morv_core::py_type_name(arguments.json())) + ".");
  }
  return schema::ToolCall::create(std::string(entry[Key::ID].text()),
                                  std::string(function[Key::NAME].text()),
                                  morv_core::parse_json(arguments.text()));
}

template <class View>
void read_tool_calls(View message, LMOutput& output, const TranslatorContext& context) {
  View tool_calls = message[Key::TOOL_CALLS];
  // Tool calls are read only if the request offered function tools.
  if (!context.has_function_tools || !tool_calls.is_array() || !tool_calls.truthy()) {
    return;
  }
  // Collected first and added together, so a bad entry raises before any call of this message
  // reaches the output.
  std::vector<schema::ToolCall> calls;
  for (View entry : tool_calls.items()) {
    calls.push_back(read_tool_call(entry));
  }
  output.add_tool_call(std::move(calls));
}

template <class View>
std::optional<std::int64_t> read_usage_count(View object, std::string_view name) {
  View value = object[name];
  // Null means the count is unknown, which is kept apart from zero.
  if (value.is_null()) {
    return std::nullopt;
  }
  if (value.is_integer()) {
    return value.integer();
  }
  if (value.is_float()) {
    // Whole numbers written as floats are accepted: 12.0 gives 12, while 12.5 falls through to the
    // error below.
    double number = value.number();
    // The range is checked before the cast because converting a double outside the 64-bit range is
    // undefined. The limit rounds up to 2^63 as a double, so the strict comparison also excludes
    // that value.
    if (std::isfinite(number) && std::floor(number) == number &&
        std::abs(number) < static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw morv_core::ValueError("Token count '" + std::string(name) +
                              "' is not a whole number: " + morv_core::py_repr(value.json()) + ".");
}

template <class View>
schema::TokenUsage read_usage_counts(View usage) {
  // Cached and reasoning counts sit in nested detail objects. A single bad count raises, and then
  // none of them are used.
  View input_details = usage["prompt_tokens_details"];
  View output_details = usage["completion_tokens_details"];
  return schema::TokenUsage::from_token_details(
      read_usage_count(usage, "prompt_tokens"), read_usage_count(usage, "completion_tokens"),
      read_usage_count(input_details, Key::CACHED_TOKENS),
      read_usage_count(input_details, Key::CACHE_WRITE_TOKENS),
      read_usage_count(output_details, "reasoning_tokens"));
}

// What `process_analytics` does, given the first choice's finish reason and
// the response's provider and usage; `read` reads a usage mapping.
template <class View, class ReadUsage>
void read_analytics(const std::optional<std::string>& finish_reason, View provider, View usage,
                    LMOutput& output, const ReadUsage& read, const morv_core::Logger& logger,
                    const schema::ModelId& model_id) {
  if (finish_reason) {
    output.finish_details = morv_core::json_object({{Key::FINISH_REASON, *finish_reason}});
  }
  // A provider that isn't a string is stored in its Python printed form.
  if (provider.truthy()) {
    output.metadata[Key::PROVIDER] =
        provider.is_string() ? std::string(provider.text()) : morv_core::py_str(provider.json());
  }
  // Leaves token usage that was already recorded untouched, so a part without usage doesn't erase
  // earlier counts.
  if (usage.is_null()) {
    return;
  }
  // Once usage was marked invalid, later usage for the same output is ignored, so the mark and its
  // reason stay in place.
  const Json& status = optional_member(output.metadata, SpanAttribute::USAGE_STATUS);
  if (status.is_string() && status.get<std::string>() == OutputType::INVALID) {
    return;
  }
  // Recorded before the counts are read, so the flag survives even when they turn out to be
  // invalid.
  View byok = usage[Key::IS_BYOK];
  if (byok.is_boolean()) {
    output.metadata[Key::IS_BYOK] = byok.boolean();
  }
  // Only `ValueError` is absorbed here; other exceptions from the reader still end the call.
  try {
    if (!usage.is_object()) {
      throw morv_core::ValueError("Usage is not a mapping: " + morv_core::py_repr(usage.json()) +
                                  ".");
    }
    output.token_usage = read(usage);
  } catch (const morv_core::ValueError& error) {
    // Counts stored earlier are removed too, so an output marked invalid holds no token usage.
    output.token_usage.reset();
    output.metadata[SpanAttribute::USAGE_STATUS] = OutputType::INVALID;
    output.metadata[SpanAttribute::USAGE_INVALID_REASON] = error.what();
    logger.warning("Invalid token usage from '" + model_id.to_string() + "': " + error.what() +
                   "; returning the response without usage analytics.");
  }
}

// A whole answer as the invoker's own hooks read it: per choice its
// message's thinking, text and tool calls; no citations; then analytics.
template <class View>
LMOutput read_standard_output(View response, const TranslatorContext& context,
                              const morv_core::Logger& logger, const schema::ModelId& model_id) {
  // Comes first, so that an answer carrying an error is never read as an output with no choices.
  raise_embedded_error(response[Key::ERROR]);
  LMOutput output;
  std::optional<std::string> finish_reason;
  bool first = true;
  for (View choice : response["choices"].items()) {
    // The flag drops after the first choice even if that one has no finish reason, so a later
    // choice's reason is never used in its place.
    if (first) {
      first = false;
      const std::string_view reason = choice[Key::FINISH_REASON].text();
      if (!reason.empty()) {
        finish_reason = std::string(reason);
      }
    }
    View message = choice[Key::MESSAGE];
    // A choice without a message adds nothing, though its finish reason was already taken if it
    // came first.
    if (message.is_null()) {
      continue;
    }
    // This order is also the order of the items in the output: thinking, then text, then tool
    // calls, choice by choice.
    read_thinking(message, output, context);
    read_text(message, output, context);
    read_tool_calls(message, output, context);
  }
  read_analytics(
      finish_reason, response[Key::PROVIDER], response[Key::USAGE], output,
      [](View usage) { return read_usage_counts(usage); }, logger, model_id);
  return output;
}

}  // namespace

void raise_embedded_response_error(const Json& error) {
  raise_embedded_error(platform::TreeView(error));
}

std::optional<std::string> extract_reasoning(const Json& message) {
  return read_reasoning(platform::TreeView(message));
}

void process_thinking(const Json& message, LMOutput& output, const TranslatorContext& context) {
  read_thinking(platform::TreeView(message), output, context);
}

void process_text(const Json& message, LMOutput& output, const TranslatorContext& context) {
  read_text(platform::TreeView(message), output, context);
}

schema::ToolCall tool_call_from(const Json& entry) {
  return read_tool_call(platform::TreeView(entry));
}

void process_tool_calls(const Json& message, LMOutput& output, const TranslatorContext& context) {
  read_tool_calls(platform::TreeView(message), output, context);
}

std::optional<std::int64_t> usage_count(const Json& object, std::string_view name) {
  return read_usage_count(platform::TreeView(object), name);
}

schema::TokenUsage read_usage(const Json& usage) {
  return read_usage_counts(platform::TreeView(usage));
}

void process_analytics(const ResponseView& response, LMOutput& output, UsageReader usage_reader,
                       const morv_core::Logger& logger, const schema::ModelId& model_id) {
  // Responses without analytics leave the output as it is.
  if (!carries_analytics(response)) {
    return;
  }
  read_analytics(
      response.finish_reason,
      platform::TreeView(response.provider ? *response.provider : kAbsentChatMember),
      platform::TreeView(response.usage ? *response.usage : kAbsentChatMember), output,
      [&](platform::TreeView usage) { return usage_reader(usage.node()); }, logger, model_id);
}

// True when the property's own type is string or when one member of its alternatives is; a choice
// of string or null therefore counts as string. Alternatives nested inside a member aren't
// searched.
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

// Turns arguments that came as text into the values they spell, unless the tool's schema allows a
// string there. With a number property, "5" becomes 5; with a string property it stays "5". Text
// that isn't JSON, such as "hello", is kept.
void normalize_tool_call(schema::ToolCall& tool_call,
                         const std::map<std::string, morv_core::Tool>& tool_dict) {
  auto tool = tool_dict.find(tool_call.name);
  // Without a matching tool there is no schema to go by, and arguments that aren't an object have
  // no properties to match.
  if (tool == tool_dict.end() || !tool_call.args.is_object()) {
    return;
  }
  const Json& properties = optional_member(tool->second.input_schema(), Key::PROPERTIES);
  for (auto& [name, value] : tool_call.args.items()) {
    if (!value.is_string() || is_string_typed(optional_member(properties, name))) {
      continue;
    }
    try {
      // The parsed value isn't compared with the declared type; it replaces the text whenever it
      // parses.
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
    // The call is changed in place through its shared pointer, so every other holder of that
    // pointer sees the new arguments.
    if (auto* call = std::get_if<std::shared_ptr<schema::ToolCall>>(&item.output); call && *call) {
      normalize_tool_call(**call, tool_dict);
    }
  }
}

LMOutput process_answer(std::string_view body, const TranslatorContext& context,
                        const morv_core::Logger& logger, const schema::ModelId& model_id,
                        const std::map<std::string, morv_core::Tool>& tool_dict) {
  // Built by a lambda called on the spot, because the two readings use different view types but
  // must give one output.
  LMOutput output = [&] {
    // The views read from the document's memory, so the reading has to finish while `document` is
    // alive. The output keeps its own copies of the texts.
    if (auto document = platform::JsonDocument::parse(body)) {
      return read_standard_output(document->root(), context, logger, model_id);
    }
    return read_standard_output(
        platform::TreeView(body.empty() ? Json::object() : platform::read_json(body)), context,
        logger, model_id);
  }();
  // Runs after either reading, since the readers only parse the arguments as a whole and know
  // nothing of the tools' schemas.
  normalize_output_tool_calls(output, tool_dict);
  return output;
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
