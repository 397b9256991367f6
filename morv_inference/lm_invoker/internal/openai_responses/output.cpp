/*
 * Turns a Responses API answer into an `LMOutput`, through templates that work over either a
 * parsed tree or JSON text read in place. `read_standard_output` picks out the top-level members,
 * throws if the status is failed, walks the output items in order and then reads usage and finish
 * details. Each item is offered to every reader, and a reader returns at once when the type is not
 * its own, so one message can yield both texts and citations. `process_answer` takes the in-place
 * path when no hooks are set and the text parses there; otherwise it goes through a tree.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/output.hpp"

#include <array>
#include <type_traits>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/json_object.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "morv_inference/observability/schema.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/mcp.hpp"
#include "morv_inference/schema/token_usage.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_view.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::optional_member;
using platform::member_text;
using platform::type_is;

using morv_core::Json;
using schema::LMOutput;
using wire_key = wire::openai::Key;
using OutputType = wire::openai::OutputType;

namespace {

// Valid JSON parses unchanged; text around one JSON object (a code fence, a
// lead-in sentence) is dropped; anything else stays text, which the caller
// then rejects as not being an object.
Json repair_json(const std::string& text) {
  try {
    return morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
  }
  // For `Sure: {"a":1}.` the first opening brace is at 6 and the last closing one at 12, so the
  // seven characters `{"a":1}` are parsed.
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    try {
      return morv_core::parse_json(std::string_view(text).substr(open, close - open + 1));
    } catch (const morv_core::JSONDecodeError&) {
    }
  }
  return Json(text);
}

// The readers below are written once over a JSON view: a parsed tree
// (`TreeView`) or the answer's text read in place (`DomView`).

template <class View>
Json arguments_of(View arguments) {
  // Falsy arguments, such as an empty text, mean a call without arguments; they must not reach the
  // parser, which rejects an empty text.
  if (!arguments.truthy()) {
    return Json::object();
  }
  return morv_core::parse_json(arguments.text());
}

// The members of a response the reader takes, found in one pass over its
// top level (an answer carries some thirty).
template <class View>
struct ResponseMembers {
  View status;
  View error;
  View output;
  View usage;
  View incomplete_details;
};

// The found views come back in the order of the requested names, so the array and the braces below
// must both follow the field order of `ResponseMembers`.
template <class View>
ResponseMembers<View> response_members(View response) {
  const auto found = response.members(
      std::array<std::string_view, 5>{wire_key::STATUS, wire_key::ERROR, wire_key::OUTPUT,
                                      wire_key::USAGE, wire_key::INCOMPLETE_DETAILS});
  return {found[0], found[1], found[2], found[3], found[4]};
}

template <class View>
void raise_for_failure(const ResponseMembers<View>& response) {
  if (response.status.text() == wire::openai::ResponseStatus::FAILED) {
    throw build_embedded_error(response.error.json());
  }
}

// A missing or non-list member throws here, so a malformed item is reported with the member's name
// and is not mistaken for an empty one.
template <class View>
View required_list(View object, std::string_view name) {
  View value = object[name];
  if (!value.is_array()) {
    throw morv_core::TypeError("'" + std::string(name) + "' of a response item is not a list");
  }
  return value;
}

template <class View>
void read_texts(View item, std::string_view type, LMOutput& output,
                const TranslatorContext& context) {
  if (type != OutputType::MESSAGE) {
    return;
  }
  for (View part : required_list(item, wire_key::CONTENT).items()) {
    // A refusal becomes plain text even when a response schema is set, since it is prose and not
    // the JSON that the schema describes.
    if (type_is(part, OutputType::REFUSAL)) {
      output.add_text(member_text(part, wire_key::REFUSAL));
      continue;
    }
    std::string text = member_text(part, wire_key::TEXT);
    if (text.empty()) {
      continue;
    }
    // With a schema the text is parsed and handed to the invoker, which gives back either a record
    // or plain JSON. `context.invoker` is dereferenced here, so it must be set whenever
    // `has_response_schema` is.
    if (context.has_response_schema) {
      auto structured = InvokerPeer::extract_structured_output(*context.invoker, repair_json(text));
      if (auto* record = std::get_if<std::shared_ptr<schema::Record>>(&structured)) {
        output.add_structured(*record);
      } else {
        output.add_structured(std::get<Json>(structured));
      }
      continue;
    }
    output.add_text(std::move(text));
  }
}

template <class View>
void read_attachments(View item, std::string_view type, LMOutput& output) {
  if (type != OutputType::IMAGE_GENERATION_CALL) {
    return;
  }
  View result = item[wire_key::RESULT];
  // A missing or null result fails this check just as a wrong type does, because the attachment
  // can only be made from base64 text.
  if (!result.is_string()) {
    throw morv_core::ValueError("An image generation call carries no base64 result.");
  }
  output.add_attachment(schema::attachment::Attachment::from_base64(std::string(result.text())));
}

template <class View>
void read_tool_calls(View item, std::string_view type, LMOutput& output,
                     const TranslatorContext& context) {
  // Without function tools in the context the item is passed over. Unlike the arguments of an MCP
  // call, an empty text is not taken as an empty mapping here: it goes to the parser, which
  // rejects it.
  if (!context.has_function_tools || type != OutputType::FUNCTION_CALL) {
    return;
  }
  Json args = morv_core::parse_json(item[wire_key::ARGUMENTS].text());
  output.add_tool_call(schema::ToolCall::create(
      member_text(item, wire_key::CALL_ID), member_text(item, wire_key::NAME), std::move(args)));
}

template <class View>
void read_thinkings(View item, std::string_view type, LMOutput& output,
                    const TranslatorContext& context) {
  if (!context.thinking_enabled || type != OutputType::REASONING) {
    return;
  }
  View summary = item[wire_key::SUMMARY];
  const std::string encrypted = member_text(item, wire_key::ENCRYPTED_CONTENT);
  // Each non-empty summary part becomes a `Thinking` of its own, and all of them carry the item's
  // id and the same encrypted content. Two summary texts thus give two entries, added together in
  // one `add_thinking` call.
  auto thinking_of = [&](std::string text) {
    schema::Thinking thinking;
    thinking.id = member_text(item, wire_key::ID);
    thinking.thinking = std::move(text);
    thinking.data = encrypted;
    return thinking;
  };
  std::vector<schema::Thinking> thinkings;
  for (View part : summary.items()) {
    std::string text = member_text(part, wire_key::TEXT);
    if (!text.empty()) {
      thinkings.push_back(thinking_of(std::move(text)));
    }
  }
  // Reasoning without a summary still has to go back when it is encrypted.
  if (thinkings.empty() && !encrypted.empty()) {
    thinkings.push_back(thinking_of(std::string()));
  }
  if (!thinkings.empty()) {
    output.add_thinking(std::move(thinkings));
  }
}

template <class View>
void read_mcp_calls(View item, std::string_view type, LMOutput& output) {
  if (type != OutputType::MCP_CALL) {
    return;
  }
  // Only a string counts as the call's output; anything else becomes `nullopt`, which keeps a call
  // without a result apart from one whose output is empty.
  View result = item[wire_key::OUTPUT];
  output.add_mcp_call(schema::MCPCall::create(
      member_text(item, wire_key::ID), member_text(item, wire_key::SERVER_LABEL),
      member_text(item, wire_key::NAME), arguments_of(item[wire_key::ARGUMENTS]),
      result.is_string() ? std::optional(std::string(result.text())) : std::nullopt));
}

template <class View>
void read_code_exec_results(View item, std::string_view type, LMOutput& output) {
  if (type != OutputType::CODE_INTERPRETER_CALL) {
    return;
  }
  std::vector<schema::CodeExecOutput> results;
  for (View element : required_list(item, wire_key::OUTPUTS).items()) {
    if (type_is(element, OutputType::IMAGE)) {
      results.emplace_back(
          schema::attachment::Attachment::from_data_url(member_text(element, wire_key::URL)));
    } else {
      results.emplace_back(member_text(element, wire_key::LOGS));
    }
  }
  output.add_code_exec_result(schema::CodeExecResult::create(
      member_text(item, wire_key::ID), member_text(item, wire_key::CODE), std::move(results)));
}

// Walks the message content a second time, after `read_texts`, so the citations of a message come
// after all its texts: parts A and B, both annotated, give text A, text B, citations of A,
// citations of B. Each annotation becomes one chunk, built from its type and the whole annotation.
template <class View>
void read_citations(View item, std::string_view type, LMOutput& output) {
  if (type != OutputType::MESSAGE) {
    return;
  }
  for (View part : required_list(item, wire_key::CONTENT).items()) {
    if (type_is(part, OutputType::REFUSAL)) {
      continue;
    }
    std::vector<morv_core::Chunk> chunks;
    for (View annotation : part[wire_key::ANNOTATIONS].items()) {
      chunks.emplace_back(annotation[wire_key::TYPE].json(), annotation.json());
    }
    // No annotations add no citation item.
    if (!chunks.empty()) {
      output.add_citation(std::move(chunks));
    }
  }
}

// A count the response leaves out is 0; one of another kind cannot be read.
template <class View>
std::optional<std::int64_t> read_count(View object, std::string_view name) {
  View value = object[name];
  // Absent stays distinct from 0 at this point so that `read_usage` can pass the detail counts on
  // as absent; it turns only the two main counts into 0.
  if (value.is_null()) {
    return std::nullopt;
  }
  // A count of 12 is returned, while -1, 1.5 and the string "12" each throw the `ValueError` that
  // `read_analytics` catches.
  if (!value.is_integer() || value.integer() < 0) {
    throw morv_core::ValueError("'" + std::string(name) + "' is not a token count");
  }
  return value.integer();
}

template <class View>
schema::TokenUsage read_usage(View usage) {
  if (usage.is_null()) {
    return schema::TokenUsage::from_token_details(0, 0);
  }
  if (!usage.is_object()) {
    throw morv_core::ValueError("'usage' is not a mapping");
  }
  View input_details = usage[wire_key::INPUT_TOKENS_DETAILS];
  View output_details = usage[wire_key::OUTPUT_TOKENS_DETAILS];
  return schema::TokenUsage::from_token_details(
      read_count(usage, wire_key::INPUT_TOKENS).value_or(0),
      read_count(usage, wire_key::OUTPUT_TOKENS).value_or(0),
      read_count(input_details, wire_key::CACHED_TOKENS),
      read_count(input_details, wire_key::CACHE_WRITE_TOKENS),
      read_count(output_details, wire_key::REASONING_TOKENS));
}

// The answer stands; only its bookkeeping is marked as unknown.
void mark_usage_invalid(LMOutput& output, const std::string& reason,
                        const TranslatorContext& context) {
  // The output may come from the caller of `process_output_components` with a usage already on it,
  // so the field is cleared and not merely left alone.
  output.token_usage.reset();
  output.metadata[std::string(observability::SpanAttribute::USAGE_STATUS)] =
      std::string(observability::OutputType::INVALID);
  output.metadata[std::string(observability::SpanAttribute::USAGE_INVALID_REASON)] = reason;
  const std::string message = "Ignoring the token usage of the response: " + reason;
  if (context.invoker != nullptr) {
    InvokerPeer::logger(*context.invoker).warning(message);
  } else {
    morv_core::LoggerManager().get_logger("OpenAILMInvoker").warning(message);
  }
}

template <class View>
void read_analytics(const ResponseMembers<View>& response, LMOutput& output,
                    const TranslatorContext& context) {
  // Only the usage is read inside the `try`, so a bad count costs the usage alone: items read
  // before stay in the output and the finish details are still written below.
  try {
    output.token_usage = read_usage(response.usage);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), context);
  }
  View incomplete = response.incomplete_details;
  // The reason is present in every case, as null when the response has no incomplete details, so a
  // reader of the finish details need not test for the key.
  output.finish_details = morv_core::json_object(
      {{wire_key::STATUS, response.status.json()},
       {wire_key::INCOMPLETE_DETAILS,
        morv_core::json_object(
            {{wire_key::REASON,
              incomplete.truthy() ? incomplete[wire_key::REASON].json() : Json()}})}});
}

// A null pointer and an empty list both mean no hooks; `process_answer` relies on this to decide
// whether a tree is needed.
bool has_output_hooks(const TranslatorContext& context) {
  return context.output_hooks != nullptr && !context.output_hooks->empty();
}

template <class View>
void read_output_components(const ResponseMembers<View>& response, LMOutput& output,
                            const TranslatorContext& context) {
  for (View item : response.output.items()) {
    // Every processor looks at the item's type: it is read once for all.
    const std::string_view type = item[wire_key::TYPE].text();
    read_texts(item, type, output, context);
    read_attachments(item, type, output);
    read_tool_calls(item, type, output, context);
    read_thinkings(item, type, output, context);
    read_mcp_calls(item, type, output);
    read_code_exec_results(item, type, output);
    read_citations(item, type, output);
    // Hooks see the raw item, so an answer with hooks is read as a tree.
    if constexpr (std::is_same_v<View, platform::TreeView>) {
      // For the in-place view this block is discarded at compile time and hooks would not run,
      // which is why `process_answer` checks for them before it chooses that view.
      if (has_output_hooks(context)) {
        for (const auto& hook : *context.output_hooks) {
          hook(item.node(), output);
        }
      }
    }
  }
  read_analytics(response, output, context);
}

template <class View>
LMOutput read_standard_output(View response, const TranslatorContext& context) {
  const ResponseMembers<View> members = response_members(response);
  raise_for_failure(members);
  LMOutput output;
  read_output_components(members, output, context);
  return output;
}

}  // namespace

Json parse_arguments(const Json& arguments) {
  return arguments_of(platform::TreeView(arguments));
}

utils::OpenAIEmbeddedError build_embedded_error(const Json& error) {
  const Json& message = optional_member(error, wire_key::MESSAGE);
  std::optional<std::string> text;
  if (message.is_string()) {
    text = message.get<std::string>();
  }
  return utils::build_openai_embedded_error(text, optional_member(error, wire_key::CODE),
                                            optional_member(error, wire_key::STATUS_CODE));
}

void raise_for_embedded_error(const Json& response) {
  raise_for_failure(response_members(platform::TreeView(response)));
}

// Adds to an output the caller already holds and does not look at a failed status; a caller that
// needs that check has to run `raise_for_embedded_error` first.
void process_output_components(const Json& response, LMOutput& output,
                               const TranslatorContext& context) {
  read_output_components(response_members(platform::TreeView(response)), output, context);
}

LMOutput process_standard_output(const Json& response, const TranslatorContext& context) {
  return read_standard_output(platform::TreeView(response), context);
}

LMOutput process_answer(std::string_view body, const TranslatorContext& context) {
  if (!has_output_hooks(context)) {
    // A body that does not parse here is not rejected yet: it falls through to `read_json`, whose
    // errors the caller then sees. `document` stays in scope until the returned output has been
    // built, so the views taken from it remain valid while the items are read.
    if (auto document = platform::JsonDocument::parse(body)) {
      return read_standard_output(document->root(), context);
    }
  }
  return process_standard_output(body.empty() ? Json::object() : platform::read_json(body),
                                 context);
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
