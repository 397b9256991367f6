/*
 * Turns a Bedrock Converse response into an `LMOutput`. The entry points at the end wrap a parsed
 * tree or the answer's text in a view and run the same templates over it, so both forms follow the
 * same rules. Content blocks are read first, in order, then token usage and the stop reason. A
 * broken content structure raises a transport error, while unusable usage counts are recorded on
 * the output and the answer is kept.
 */
#include "morv_inference/lm_invoker/internal/bedrock/output.hpp"

#include <optional>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/request.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"
#include "morv_inference/lm_invoker/internal/usage_counts.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/bedrock.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_view.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

using morv_inference::internal::key;

namespace {

using morv_core::Json;
using schema::LMOutput;
using wire::bedrock::Key;
using wire::bedrock::OutputType;

// The readers below are written once over a JSON view: a parsed tree
// (`TreeView`) or the answer's text read in place (`DomView`).

[[noreturn]] void malformed(const std::string& what) {
  // With "a tool use has no \"input\"" the message reads: Malformed Bedrock response: a tool use
  // has no "input". The closing stop is added here, so callers leave it out.
  throw platform::http::transport_error(platform::http::class_path::kRemoteProtocolError,
                                        "Malformed Bedrock response: " + what + ".");
}

// Gives an owned copy, so the result stays valid after the view's document is gone. An empty
// string passes, since the check is on the type alone; `owner` serves the error message.
template <class View>
std::string required_text(View object, std::string_view name, std::string_view owner) {
  View value = object[name];
  if (!value.is_string()) {
    malformed(std::string(owner) + " has no text \"" + std::string(name) + "\"");
  }
  return std::string(value.text());
}

// Called for each content block, tool uses included, so a block without text has to read as empty
// here and adds nothing.
template <class View>
void read_text(View block, LMOutput& output) {
  const std::string_view text = block[OutputType::TEXT].text();
  if (!text.empty()) {
    output.add_text(std::string(text));
  }
}

// A tool use has two meanings, chosen by the invoker's response schema: with one set, its input is
// the structured answer; otherwise it is a tool call for the caller to run.
template <class View>
void read_tool_use(View tool_use, LMOutput& output, const TranslatorContext& context) {
  View input = tool_use[Key::INPUT];
  if (schema_is_set(context.invoker->response_schema())) {
    // Only the forced schema tool is offered when a schema is set.
    if (!input.exists()) {
      malformed("a tool use has no \"input\"");
    }
    // The id and name are not read on this branch, so their absence does not fail a structured
    // answer.
    output.add_output(schema::LMOutputType::kStructured,
                      InvokerPeer::extract_structured_output(*context.invoker, input.json()));
    return;
  }
  // Both are checked before the input, so a tool use lacking everything is reported for its id
  // first.
  std::string id = required_text(tool_use, Key::TOOL_USE_ID, "a tool use");
  std::string name = required_text(tool_use, Key::NAME, "a tool use");
  if (!input.exists()) {
    malformed("a tool use has no \"input\"");
  }
  output.add_tool_call(schema::ToolCall::create(std::move(id), std::move(name), input.json()));
}

template <class View>
void read_token_usage(View result, LMOutput& output, const TranslatorContext& context) {
  View usage = result[Key::USAGE];
  // All counts are read before `token_usage` is assigned, so a `ValueError` from any of them
  // leaves it untouched, with no half-filled usage. Other exception types pass through.
  try {
    if (!usage.is_null() && !usage.is_object()) {
      // A usage of 5, for example, gives "'usage' is not a mapping: 5."; null gets past this check
      // and goes on to `usage_count`.
      throw morv_core::ValueError("'usage' is not a mapping: " + usage.json().dump() + ".");
    }
    const std::int64_t cached = usage_count(usage, Key::CACHE_READ_INPUT_TOKENS);
    const std::int64_t cache_write = usage_count(usage, Key::CACHE_WRITE_INPUT_TOKENS);
    const std::int64_t input = usage_count(usage, Key::INPUT_TOKENS);
    const std::int64_t response = usage_count(usage, Key::OUTPUT_TOKENS);
    // The input total includes the cache counts, which are also passed separately. With 100 input,
    // 400 cached and 50 cache-write tokens the total is 550, beside 400 and 50.
    output.token_usage = schema::TokenUsage::from_token_details(input + cached + cache_write,
                                                                response, cached, cache_write);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), InvokerPeer::logger(*context.invoker));
  }
}

template <class View>
void read_finish_details(View result, LMOutput& output) {
  output.finish_details[key(Key::STOP_REASON)] = result[Key::STOP_REASON].json();
}

template <class View>
LMOutput read_converse_response(View response, const TranslatorContext& context) {
  // The steps are not checked one by one: a gap anywhere on the path shows up as a missing list in
  // the check below.
  View content = response[Key::OUTPUT][Key::MESSAGE][Key::CONTENT];
  if (!content.is_array()) {
    malformed("it has no \"output\" / \"message\" / \"content\" list");
  }
  LMOutput output;
  for (View block : content.items()) {
    // A block may hold both text and a tool use; the text is then added first.
    read_text(block, output);
    View tool_use = block[OutputType::TOOL_USE];
    // A tool use of another type is skipped without an error, whereas one that passes here but
    // lacks its input fails the whole response.
    if (tool_use.is_object() && tool_use.truthy()) {
      read_tool_use(tool_use, output, context);
    }
  }
  // Bad usage does not throw out of this call, so the stop reason is still read after it.
  read_token_usage(response, output, context);
  read_finish_details(response, output);
  return output;
}

}  // namespace

// Takes a single tool use already in tree form and applies the same schema choice and checks as a
// complete response.
void add_tool_use(const Json& tool_use, LMOutput& output, const TranslatorContext& context) {
  read_tool_use(platform::TreeView(tool_use), output, context);
}

void process_token_usage(const Json& result, LMOutput& output, const TranslatorContext& context) {
  read_token_usage(platform::TreeView(result), output, context);
}

void process_finish_details(const Json& result, LMOutput& output) {
  read_finish_details(platform::TreeView(result), output);
}

LMOutput process_converse_response(const Json& response, const TranslatorContext& context) {
  return read_converse_response(platform::TreeView(response), context);
}

LMOutput process_converse_answer(std::string_view body, const TranslatorContext& context) {
  // The document stays in scope until the reader returns, as the views point into it. If it gives
  // nothing, the same text is read again into a tree.
  if (auto document = platform::JsonDocument::parse(body)) {
    return read_converse_response(document->root(), context);
  }
  return process_converse_response(platform::read_json(body), context);
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
