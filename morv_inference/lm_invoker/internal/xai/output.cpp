/*
 * Translates one xAI response, as JSON, into an `LMOutput`. Each step reads its own members of the
 * response and appends to the same output, so the order of the calls in `process_standard_output`
 * decides the order of the items. Which steps act depends on the invoker's configuration and on
 * the context's flags. Malformed tool arguments or code results raise errors, while inconsistent
 * token counts merely cost the output its usage.
 */
#include "morv_inference/lm_invoker/internal/xai/output.hpp"

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/xai/request.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "platform/json_repair/json_repair.hpp"

namespace morv_inference::lm_invoker::internal::xai {

using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;

namespace {

using morv_core::Json;
using schema::LMOutput;
using wire::xai::Field;
using wire::xai::Key;

constexpr std::string_view kInvalidUsage = "invalid";

// A value that is not an integer counts as 0 instead of raising an error; the string "12" gives 0.
std::int64_t count_of(const Json& usage, std::string_view name) {
  const Json& value = optional_member(usage, name);
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

}  // namespace

void process_thinkings(const Json& response, LMOutput& output, const TranslatorContext& context) {
  // Read from the invoker itself, not from the context's `thinking_enabled`, so a context built
  // with just its invoker works here.
  if (!context.invoker->thinking().enabled) {
    return;
  }
  std::string reasoning = optional_text(response, Key::REASONING_CONTENT);
  if (!reasoning.empty()) {
    schema::Thinking thinking;
    thinking.thinking = std::move(reasoning);
    output.add_thinking(std::move(thinking));
  }
}

void process_text(const Json& response, LMOutput& output, const TranslatorContext& context) {
  std::string text = optional_text(response, Key::CONTENT);
  if (text.empty()) {
    return;
  }
  // With a schema, the text is repaired into JSON and extracted as structured output, which takes
  // the place of the plain text: the response adds one or the other, not both.
  if (context.invoker->response_schema()) {
    auto structured = InvokerPeer::extract_structured_output(
        *context.invoker, platform::json_repair::repair_json(text));
    output.add_output(schema::LMOutputType::kStructured, std::move(structured));
    return;
  }
  output.add_text(std::move(text));
}

bool is_registered(const Json& call, const TranslatorContext& context) {
  const std::string name = optional_text(optional_member(call, Key::FUNCTION), Key::NAME);
  // Without a set of names no call counts as registered, so `process_tool_calls` keeps none.
  return context.tool_names != nullptr && context.tool_names->contains(name);
}

schema::ToolCall tool_call_from(const Json& call) {
  const Json& function = optional_member(call, Key::FUNCTION);
  // The arguments arrive as JSON inside a string and are parsed without repair, unlike structured
  // text, so malformed arguments raise an error.
  return schema::ToolCall::create(optional_text(call, Key::ID), optional_text(function, Key::NAME),
                                  morv_core::parse_json(optional_text(function, Key::ARGUMENTS)));
}

void process_tool_calls(const Json& response, LMOutput& output, const TranslatorContext& context) {
  const Json& calls = optional_member(response, Key::TOOL_CALLS);
  if (context.invoker->tools().empty() || !calls.is_array()) {
    return;
  }
  std::vector<schema::ToolCall> result;
  for (const auto& call : calls) {
    // The name is checked before the arguments are parsed, so a dropped call with malformed
    // arguments cannot fail the response.
    if (is_registered(call, context)) {
      result.push_back(tool_call_from(call));
    }
  }
  output.add_tool_call(std::move(result));
}

// Pairs the two halves of a code run found in one tool output: the message's first tool call holds
// the submitted code in its arguments, and the message's content holds the result as a JSON
// string. Tool outputs without calls, or whose first call is of another type, are skipped.
void process_code_exec_results(const Json& response, LMOutput& output,
                               const TranslatorContext& context) {
  const Json& tool_outputs = optional_member(response, Key::TOOL_OUTPUTS);
  if (!context.code_interpreter || !tool_outputs.is_array()) {
    return;
  }
  for (const auto& tool_output : tool_outputs) {
    const Json& message = optional_member(tool_output, Key::MESSAGE);
    const Json& calls = optional_member(message, Key::TOOL_CALLS);
    if (!calls.is_array() || calls.empty()) {
      continue;
    }
    const Json& call = calls[0];
    const Json& type = optional_member(call, Key::TYPE);
    if (!type.is_number_integer() || type.get<int>() != wire::xai::CODE_EXECUTION_TOOL_CALL_TYPE) {
      continue;
    }
    const Json result = morv_core::parse_json(optional_text(message, Key::CONTENT));
    const Json arguments =
        morv_core::parse_json(optional_text(optional_member(call, Key::FUNCTION), Key::ARGUMENTS));
    // Checked before the streams are read from the result, since valid JSON may still be a list or
    // a number.
    if (!result.is_object()) {
      throw morv_core::ValueError("A code execution result must be a JSON object.");
    }
    std::vector<schema::CodeExecOutput> outputs;
    // Standard output comes before standard error, and an empty stream adds nothing, so a silent
    // run gives a result with an empty output list.
    for (std::string_view stream : {Key::STDOUT, Key::STDERR}) {
      std::string text = optional_text(result, stream);
      if (!text.empty()) {
        outputs.emplace_back(std::move(text));
      }
    }
    output.add_code_exec_result(schema::CodeExecResult::create(
        optional_text(call, Key::ID), optional_text(arguments, Key::CODE), std::move(outputs)));
  }
}

void process_attachments(const Json& response, LMOutput& output, const TranslatorContext& context) {
  if (!context.image_generation) {
    return;
  }
  // The image is expected as a data URL in the response's text member, and gives a single
  // attachment.
  auto image =
      schema::attachment::Attachment::from_data_url(optional_text(response, Field::BASE64));
  output.add_attachment(std::vector<schema::AttachmentPtr>{std::move(image)});
}

void process_citations(const Json& response, LMOutput& output) {
  const Json& citations = optional_member(response, Key::CITATIONS);
  if (!citations.is_array() || citations.empty()) {
    return;
  }
  std::vector<morv_core::Chunk> chunks;
  for (const auto& url : citations) {
    // The chunk's content is just the citation marker; the URL itself travels in the object beside
    // it.
    chunks.emplace_back(Json(Key::URL_CITATION), Json{{std::string(Key::URL), url},
                                                      {std::string(Key::TYPE), Key::URL_CITATION}});
  }
  output.add_citation(std::move(chunks));
}

// May run repeatedly on one output as a stream's summary grows. A summary without a finish reason
// or usage leaves the earlier values in place, and a later usage replaces the earlier one.
void process_analytics(const Json& response, LMOutput& output, const TranslatorContext& context) {
  const std::string finish_reason = optional_text(response, Key::FINISH_REASON);
  if (!finish_reason.empty()) {
    output.finish_details = Json{{std::string(Key::FINISH_REASON), finish_reason}};
  }
  const Json& usage = optional_member(response, Key::USAGE);
  if (!usage.is_object()) {
    return;
  }
  const std::int64_t reasoning = count_of(usage, Key::REASONING_TOKENS);
  try {
    // Reasoning tokens are added to the completion count as well as passed separately: 100 prompt,
    // 20 completion and 30 reasoning tokens give 100 in and 50 out, 30 of them reasoning.
    output.token_usage = schema::TokenUsage::from_token_details(
        count_of(usage, Key::PROMPT_TOKENS), count_of(usage, Key::COMPLETION_TOKENS) + reasoning,
        count_of(usage, Key::CACHED_PROMPT_TEXT_TOKENS), std::nullopt, reasoning);
    // Valid counts lift an invalid mark left by an earlier summary, so the metadata agrees with
    // the usage now set.
    output.metadata.erase(std::string(observability::SpanAttribute::USAGE_STATUS));
    output.metadata.erase(std::string(observability::SpanAttribute::USAGE_INVALID_REASON));
  } catch (const morv_core::ValueError& error) {
    // Must be read before the mark is written below. An existing mark means the warning was
    // already logged, so a run of invalid summaries logs one; valid counts in between erase the
    // mark and allow another.
    const bool warned = output.metadata.contains(observability::SpanAttribute::USAGE_STATUS);
    output.token_usage.reset();
    output.metadata[std::string(observability::SpanAttribute::USAGE_STATUS)] = kInvalidUsage;
    output.metadata[std::string(observability::SpanAttribute::USAGE_INVALID_REASON)] = error.what();
    if (!warned) {
      InvokerPeer::logger(*context.invoker)
          .warning("Invalid token usage from '" + context.invoker->model_id() +
                   "': " + error.what() + "; returning the response without usage analytics.");
    }
  }
}

// The first step that throws ends the translation and no partial output is returned. Analytics
// adds no items, so its place at the end does not affect their order.
LMOutput process_standard_output(const Json& response, const TranslatorContext& context) {
  LMOutput output;
  process_thinkings(response, output, context);
  process_text(response, output, context);
  process_tool_calls(response, output, context);
  process_code_exec_results(response, output, context);
  process_attachments(response, output, context);
  process_citations(response, output);
  process_analytics(response, output, context);
  return output;
}

}  // namespace morv_inference::lm_invoker::internal::xai
