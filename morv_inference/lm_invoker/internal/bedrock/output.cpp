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

namespace morv_inference::lm_invoker::internal::bedrock {

using morv_inference::internal::key;
using morv_inference::internal::optional_member;

namespace {

using morv_core::Json;
using schema::LMOutput;
using wire::bedrock::Key;
using wire::bedrock::OutputType;

[[noreturn]] void malformed(const std::string& what) {
  throw platform::http::transport_error(platform::http::class_path::kRemoteProtocolError,
                                        "Malformed Bedrock response: " + what + ".");
}

std::string required_text(const Json& object, std::string_view name, std::string_view owner) {
  const Json& value = optional_member(object, name);
  if (!value.is_string()) {
    malformed(std::string(owner) + " has no text \"" + std::string(name) + "\"");
  }
  return value.get<std::string>();
}

void process_text(const Json& block, LMOutput& output) {
  const Json& text = optional_member(block, OutputType::TEXT);
  if (text.is_string() && !text.get_ref<const std::string&>().empty()) {
    output.add_text(text.get<std::string>());
  }
}

}  // namespace

void add_tool_use(const Json& tool_use, LMOutput& output, const TranslatorContext& context) {
  if (schema_is_set(context.invoker->response_schema())) {
    // Only the forced schema tool is offered when a schema is set.
    if (!tool_use.contains(Key::INPUT)) {
      malformed("a tool use has no \"input\"");
    }
    output.add_output(schema::LMOutputType::kStructured,
                      InvokerPeer::extract_structured_output(
                          *context.invoker, optional_member(tool_use, Key::INPUT)));
    return;
  }
  std::string id = required_text(tool_use, Key::TOOL_USE_ID, "a tool use");
  std::string name = required_text(tool_use, Key::NAME, "a tool use");
  if (!tool_use.contains(Key::INPUT)) {
    malformed("a tool use has no \"input\"");
  }
  output.add_tool_call(schema::ToolCall::create(std::move(id), std::move(name),
                                                optional_member(tool_use, Key::INPUT)));
}

void process_token_usage(const Json& result, LMOutput& output, const TranslatorContext& context) {
  const Json& usage = optional_member(result, Key::USAGE);
  try {
    if (!usage.is_null() && !usage.is_object()) {
      throw morv_core::ValueError("'usage' is not a mapping: " + usage.dump() + ".");
    }
    const std::int64_t cached = usage_count(usage, Key::CACHE_READ_INPUT_TOKENS);
    const std::int64_t cache_write = usage_count(usage, Key::CACHE_WRITE_INPUT_TOKENS);
    const std::int64_t input = usage_count(usage, Key::INPUT_TOKENS);
    const std::int64_t response = usage_count(usage, Key::OUTPUT_TOKENS);
    output.token_usage = schema::TokenUsage::from_token_details(input + cached + cache_write,
                                                                response, cached, cache_write);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), InvokerPeer::logger(*context.invoker));
  }
}

void process_finish_details(const Json& result, LMOutput& output) {
  output.finish_details[key(Key::STOP_REASON)] = optional_member(result, Key::STOP_REASON);
}

LMOutput process_converse_response(const Json& response, const TranslatorContext& context) {
  const Json& content = optional_member(
      optional_member(optional_member(response, Key::OUTPUT), Key::MESSAGE), Key::CONTENT);
  if (!content.is_array()) {
    malformed("it has no \"output\" / \"message\" / \"content\" list");
  }
  LMOutput output;
  for (const auto& block : content) {
    process_text(block, output);
    const Json& tool_use = optional_member(block, OutputType::TOOL_USE);
    if (tool_use.is_object() && !tool_use.empty()) {
      add_tool_use(tool_use, output, context);
    }
  }
  process_token_usage(response, output, context);
  process_finish_details(response, output);
  return output;
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
