/*
 * Converts a chat model's answer into an output record. process_output settles on one underlying
 * message, either the answer itself or the raw message of a structured result, and adds the
 * structured item or text from the answer. Tool calls and usage are then read from that message,
 * so both kinds of answer share the later steps. Usage goes through the chat completions code,
 * with read_usage supplied as the reader of this format's counts.
 */
#include "morv_inference/lm_invoker/internal/langchain/output.hpp"

#include <memory>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoke_pipeline.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/langchain.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::lm_invoker::internal::langchain {

using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;

namespace output_detail {

using morv_core::Json;
namespace lc = platform::langchain;
using wire::langchain::Key;

// A list content gives one text item per text it holds; blocks without text
// (a provider's own tool-use block) carry nothing for the caller.
std::vector<std::string> texts_of(const Json& content) {
  std::vector<std::string> texts;
  for (const Json& block : content) {
    // Each block is wrapped in a list of its own, so its text stays a separate item instead of
    // being joined with its neighbours'.
    std::string text = lc::content_text(Json::array({block}));
    // A plain string block is kept even when empty, while any other block is dropped when it
    // yields no text.
    if (block.is_string() || !text.empty()) {
      texts.push_back(std::move(text));
    }
  }
  return texts;
}

// Adds a single text for a string and a list of texts for an array. An empty string, an array
// without texts or content of another kind adds no item at all.
void add_text(schema::LMOutput& output, const Json& content) {
  if (content.is_string()) {
    if (!content.get_ref<const std::string&>().empty()) {
      output.add_text(content.get<std::string>());
    }
    return;
  }
  if (!content.is_array()) {
    return;
  }
  if (std::vector<std::string> texts = texts_of(content); !texts.empty()) {
    output.add_text(std::move(texts));
  }
}

// The invoker must have a response schema, since it is dereferenced here without a test.
void add_structured(schema::LMOutput& output, const lc::StructuredOutput& structured,
                    const BaseLMInvoker& invoker) {
  // Tested before the null check below, so that the parser's reason reaches the caller even when
  // `parsed` is null as well.
  if (structured.parsing_error) {
    throw morv_core::ValueError("Failed to parse the structured output: " +
                                *structured.parsing_error);
  }
  if (structured.parsed.is_null()) {
    throw morv_core::ValueError("The model answered without the structured output.");
  }
  const auto& response_schema = *invoker.response_schema();
  // A schema given as a mapping has no class to build, so the parsed JSON is stored as it is.
  if (!std::holds_alternative<std::shared_ptr<const schema::RecordClass>>(response_schema)) {
    output.add_structured(structured.parsed);
    return;
  }
  // The invoker turns the parsed JSON into a record or leaves it as JSON; the two branches below
  // move out whichever the variant holds.
  schema::LMOutputData data = InvokerPeer::extract_structured_output(invoker, structured.parsed);
  if (auto* record = std::get_if<std::shared_ptr<schema::Record>>(&data)) {
    output.add_structured(std::move(*record));
  } else {
    output.add_structured(std::get<Json>(std::move(data)));
  }
}

}  // namespace output_detail

using morv_core::Json;
namespace lc = platform::langchain;
namespace chat = internal::openai_chat_completions;
using wire::langchain::Key;

schema::LMOutput process_output(const lc::RunnableOutput& answer, const BaseLMInvoker& invoker) {
  schema::LMOutput output;
  // get_if gives null for the alternative not held, so these two pointers tell which kind of
  // answer came.
  const lc::AIMessage* message = std::get_if<lc::AIMessage>(&answer);
  const auto* structured = std::get_if<lc::StructuredOutput>(&answer);
  // A schema that turns streaming off is the one the structured runnable answers for.
  if (streaming_prevented(invoker.response_schema())) {
    if (structured == nullptr) {
      throw morv_core::TypeError(
          "The structured-output model answered with a message instead of its 'parsed' and "
          "'raw' result.");
    }
    output_detail::add_structured(output, *structured, invoker);
    message = &structured->raw;
  } else {
    // Without such a schema a structured result is still accepted, but only its raw message is
    // used, and its `parsed` value is ignored.
    if (structured != nullptr) {
      message = &structured->raw;
    }
    output_detail::add_text(output, message->content);
  }
  // Calls in the message are left out when the invoker has no tools.
  if (!invoker.tools().empty() && !message->tool_calls.empty()) {
    output.add_tool_call(extract_tool_calls(*message));
  }
  process_analytics(*message, output, InvokerPeer::logger(invoker), invoker._model_id());
  return output;
}

std::vector<schema::ToolCall> extract_tool_calls(const lc::AIMessage& message) {
  std::vector<schema::ToolCall> calls;
  calls.reserve(message.tool_calls.size());
  for (const lc::ToolCall& call : message.tool_calls) {
    // Providers may send the arguments as a string such as "{\"a\": 1}", which becomes an object
    // here; other values go to `create` unchanged. A string that does not parse throws and ends
    // the whole conversion.
    Json args =
        call.args.is_string() ? morv_core::parse_json(call.args.get<std::string>()) : call.args;
    calls.push_back(schema::ToolCall::create(call.id, call.name, std::move(args)));
  }
  return calls;
}

schema::TokenUsage read_usage(const Json& usage_metadata) {
  // The detail objects may be missing, so they are read through optional_member.
  const Json& input_details = optional_member(usage_metadata, Key::INPUT_TOKEN_DETAILS);
  const Json& output_details = optional_member(usage_metadata, Key::OUTPUT_TOKEN_DETAILS);
  // The counts are passed by position: input, output, cache read, cache creation, reasoning.
  return schema::TokenUsage::from_token_details(
      chat::usage_count(usage_metadata, Key::INPUT_TOKENS),
      chat::usage_count(usage_metadata, Key::OUTPUT_TOKENS),
      chat::usage_count(input_details, Key::CACHE_READ),
      chat::usage_count(input_details, Key::CACHE_CREATION),
      chat::usage_count(output_details, Key::REASONING));
}

void process_analytics(const lc::AIMessage& message, schema::LMOutput& output,
                       const morv_core::Logger& logger, const schema::ModelId& model_id) {
  // The view points into `message` instead of copying the usage, so it must not outlive this call.
  // Missing or falsy metadata leaves `usage` unset.
  chat::ResponseView view;
  if (message.usage_metadata && is_truthy(*message.usage_metadata)) {
    view.usage = &*message.usage_metadata;
  }
  chat::process_analytics(view, output, &read_usage, logger, model_id);
  // Assigned after the shared call, so this value stands whatever that call stored. An absent
  // reason still gives the key, with null.
  output.finish_details =
      Json{{Key::FINISH_REASON, optional_member(message.response_metadata, Key::FINISH_REASON)}};
}

}  // namespace morv_inference::lm_invoker::internal::langchain
