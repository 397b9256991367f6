#include "morv_inference/lm_invoker/internal/openai_responses/output.hpp"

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

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::has_type;
using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;
using morv_inference::internal::text_of;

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

}  // namespace

Json parse_arguments(const Json& arguments) {
  if (!is_truthy(arguments)) {
    return Json::object();
  }
  return morv_core::parse_json(text_of(arguments));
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
  if (text_of(optional_member(response, wire_key::STATUS)) ==
      wire::openai::ResponseStatus::FAILED) {
    throw build_embedded_error(optional_member(response, wire_key::ERROR));
  }
}

namespace {

const Json& required_list(const Json& object, std::string_view name) {
  const Json& value = optional_member(object, name);
  if (!value.is_array()) {
    throw morv_core::TypeError("'" + std::string(name) + "' of a response item is not a list");
  }
  return value;
}

}  // namespace

void process_texts(const Json& item, LMOutput& output, const TranslatorContext& context) {
  if (!has_type(item, OutputType::MESSAGE)) {
    return;
  }
  for (const auto& part : required_list(item, wire_key::CONTENT)) {
    if (has_type(part, OutputType::REFUSAL)) {
      output.add_text(text_of(optional_member(part, wire_key::REFUSAL)));
      continue;
    }
    std::string text = text_of(optional_member(part, wire_key::TEXT));
    if (text.empty()) {
      continue;
    }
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

void process_attachments(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::IMAGE_GENERATION_CALL)) {
    return;
  }
  const Json& result = optional_member(item, wire_key::RESULT);
  if (!result.is_string()) {
    throw morv_core::ValueError("An image generation call carries no base64 result.");
  }
  output.add_attachment(schema::attachment::Attachment::from_base64(result.get<std::string>()));
}

void process_tool_calls(const Json& item, LMOutput& output, const TranslatorContext& context) {
  if (!context.has_function_tools || !has_type(item, OutputType::FUNCTION_CALL)) {
    return;
  }
  Json args = morv_core::parse_json(text_of(optional_member(item, wire_key::ARGUMENTS)));
  output.add_tool_call(schema::ToolCall::create(text_of(optional_member(item, wire_key::CALL_ID)),
                                                text_of(optional_member(item, wire_key::NAME)),
                                                std::move(args)));
}

void process_thinkings(const Json& item, LMOutput& output, const TranslatorContext& context) {
  if (!context.thinking_enabled || !has_type(item, OutputType::REASONING)) {
    return;
  }
  const Json& summary = optional_member(item, wire_key::SUMMARY);
  const std::string encrypted = text_of(optional_member(item, wire_key::ENCRYPTED_CONTENT));
  auto thinking_of = [&](std::string text) {
    schema::Thinking thinking;
    thinking.id = text_of(optional_member(item, wire_key::ID));
    thinking.thinking = std::move(text);
    thinking.data = encrypted;
    return thinking;
  };
  std::vector<schema::Thinking> thinkings;
  if (summary.is_array()) {
    for (const auto& part : summary) {
      std::string text = text_of(optional_member(part, wire_key::TEXT));
      if (!text.empty()) {
        thinkings.push_back(thinking_of(std::move(text)));
      }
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

void process_mcp_calls(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::MCP_CALL)) {
    return;
  }
  const Json& result = optional_member(item, wire_key::OUTPUT);
  output.add_mcp_call(schema::MCPCall::create(
      text_of(optional_member(item, wire_key::ID)),
      text_of(optional_member(item, wire_key::SERVER_LABEL)),
      text_of(optional_member(item, wire_key::NAME)),
      parse_arguments(optional_member(item, wire_key::ARGUMENTS)),
      result.is_string() ? std::optional(result.get<std::string>()) : std::nullopt));
}

void process_code_exec_results(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::CODE_INTERPRETER_CALL)) {
    return;
  }
  std::vector<schema::CodeExecOutput> results;
  for (const auto& element : required_list(item, wire_key::OUTPUTS)) {
    if (has_type(element, OutputType::IMAGE)) {
      results.emplace_back(schema::attachment::Attachment::from_data_url(
          text_of(optional_member(element, wire_key::URL))));
    } else {
      results.emplace_back(text_of(optional_member(element, wire_key::LOGS)));
    }
  }
  output.add_code_exec_result(schema::CodeExecResult::create(
      text_of(optional_member(item, wire_key::ID)), text_of(optional_member(item, wire_key::CODE)),
      std::move(results)));
}

void process_citations(const Json& item, LMOutput& output) {
  if (!has_type(item, OutputType::MESSAGE)) {
    return;
  }
  for (const auto& part : required_list(item, wire_key::CONTENT)) {
    if (has_type(part, OutputType::REFUSAL)) {
      continue;
    }
    const Json& annotations = optional_member(part, wire_key::ANNOTATIONS);
    std::vector<morv_core::Chunk> chunks;
    if (annotations.is_array()) {
      for (const auto& annotation : annotations) {
        chunks.emplace_back(optional_member(annotation, wire_key::TYPE), annotation);
      }
    }
    output.add_citation(std::move(chunks));
  }
}

namespace {

// A count the response leaves out is 0; one of another kind cannot be read.
std::optional<std::int64_t> read_count(const Json& object, std::string_view name) {
  const Json& value = optional_member(object, name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
    throw morv_core::ValueError("'" + std::string(name) + "' is not a token count");
  }
  return value.get<std::int64_t>();
}

schema::TokenUsage read_usage(const Json& usage) {
  if (usage.is_null()) {
    return schema::TokenUsage::from_token_details(0, 0);
  }
  if (!usage.is_object()) {
    throw morv_core::ValueError("'usage' is not a mapping");
  }
  const Json& input_details = optional_member(usage, wire_key::INPUT_TOKENS_DETAILS);
  const Json& output_details = optional_member(usage, wire_key::OUTPUT_TOKENS_DETAILS);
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

}  // namespace

void process_analytics(const Json& response, LMOutput& output, const TranslatorContext& context) {
  try {
    output.token_usage = read_usage(optional_member(response, wire_key::USAGE));
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), context);
  }
  const Json& incomplete = optional_member(response, wire_key::INCOMPLETE_DETAILS);
  output.finish_details = morv_core::json_object(
      {{wire_key::STATUS, optional_member(response, wire_key::STATUS)},
       {wire_key::INCOMPLETE_DETAILS,
        morv_core::json_object(
            {{wire_key::REASON,
              is_truthy(incomplete) ? optional_member(incomplete, wire_key::REASON) : Json()}})}});
}

void process_output_components(const Json& response, LMOutput& output,
                               const TranslatorContext& context) {
  const Json& items = optional_member(response, wire_key::OUTPUT);
  if (items.is_array()) {
    for (const auto& item : items) {
      process_texts(item, output, context);
      process_attachments(item, output);
      process_tool_calls(item, output, context);
      process_thinkings(item, output, context);
      process_mcp_calls(item, output);
      process_code_exec_results(item, output);
      process_citations(item, output);
      if (context.output_hooks != nullptr) {
        for (const auto& hook : *context.output_hooks) {
          hook(item, output);
        }
      }
    }
  }
  process_analytics(response, output, context);
}

LMOutput process_standard_output(const Json& response, const TranslatorContext& context) {
  raise_for_embedded_error(response);
  LMOutput output;
  process_output_components(response, output, context);
  return output;
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
