#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"

#include <optional>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

using morv_inference::internal::has_type;
using morv_inference::internal::key;
using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;

namespace {

using morv_core::Json;
using schema::LMOutput;
using schema::LMOutputItem;
using wire::anthropic::Field;
using wire::anthropic::Key;
using wire::anthropic::OutputType;

boost::asio::awaitable<void> process_text(const Json& block, LMOutput& output,
                                          output_transformer::OutputTransformerChain* streamer,
                                          const std::string& block_id) {
  if (!has_type(block, OutputType::TEXT)) {
    co_return;
  }
  std::string text = optional_text(block, Key::TEXT);
  if (text.empty()) {
    co_return;
  }
  if (streamer != nullptr) {
    co_await streamer->emit(schema::ResponseEvent::end(block_id));
  }
  output.add_text(std::move(text));
}

void process_tool_call(const Json& block, LMOutput& output, const TranslatorContext& context) {
  if (!has_type(block, OutputType::TOOL_USE)) {
    return;
  }
  const Json& input = optional_member(block, Key::INPUT);
  const auto& schema = context.invoker->response_schema();
  const bool has_schema =
      schema && !(std::holds_alternative<Json>(*schema) &&
                  (std::get<Json>(*schema).is_null() || std::get<Json>(*schema).empty()));
  if (has_schema) {
    output.add_output(schema::LMOutputType::kStructured,
                      InvokerPeer::extract_structured_output(*context.invoker, input));
    return;
  }
  schema::ToolCall call;
  call.id = optional_text(block, Key::ID);
  call.name = optional_text(block, Key::NAME);
  call.args = input.is_object() ? input : Json::object();
  output.add_tool_call(std::move(call));
}

boost::asio::awaitable<void> process_thinking(const Json& block, LMOutput& output,
                                              output_transformer::OutputTransformerChain* streamer,
                                              const std::string& block_id) {
  if (has_type(block, OutputType::THINKING)) {
    schema::Thinking thinking;
    thinking.thinking = optional_text(block, Key::THINKING);
    thinking.type = OutputType::THINKING;
    thinking.data = optional_text(block, Key::SIGNATURE);
    output.add_thinking(std::move(thinking));
    if (streamer != nullptr) {
      co_await streamer->emit(schema::ThinkingEvent::end(block_id));
    }
  } else if (has_type(block, OutputType::REDACTED_THINKING)) {
    schema::Thinking thinking;
    thinking.type = OutputType::REDACTED_THINKING;
    thinking.data = optional_text(block, Key::DATA);
    output.add_thinking(std::move(thinking));
  }
}

boost::asio::awaitable<void> process_code_exec(const Json& block, LMOutput& output,
                                               output_transformer::OutputTransformerChain* streamer,
                                               const std::string& block_id) {
  if (!has_type(block, OutputType::SERVER_TOOL_USE)) {
    co_return;
  }
  if (streamer != nullptr) {
    co_await streamer->emit(schema::CodeEvent::end(block_id));
  }
  auto result = std::make_shared<schema::CodeExecResult>();
  result->id = optional_text(block, Key::ID);
  result->code = morv_core::py_repr(optional_member(block, Key::INPUT));
  output.add_code_exec_result(std::move(result));
}

void process_code_exec_result(const Json& block, LMOutput& output) {
  if (!has_type(block, OutputType::BASH_CODE_EXECUTION_TOOL_RESULT)) {
    return;
  }
  const Json& content = optional_member(block, Key::CONTENT);
  std::string text;
  if (content.is_string()) {
    text = content.get<std::string>();
  } else if (!content.is_null()) {
    text = morv_core::py_repr(content);
  }
  if (text.empty()) {
    return;
  }
  const std::string tool_use_id = optional_text(block, Key::TOOL_USE_ID);
  for (auto it = output.outputs.rbegin(); it != output.outputs.rend(); ++it) {
    auto* result = std::get_if<std::shared_ptr<schema::CodeExecResult>>(&it->output);
    if (it->type != morv_core::to_string(schema::LMOutputType::kCodeExecResult) ||
        result == nullptr || (*result)->id != tool_use_id) {
      continue;
    }
    (*result)->id.clear();
    (*result)->output.emplace_back(std::move(text));
    return;
  }
}

bool is_item(const LMOutputItem& item, schema::LMOutputType type) {
  return item.type == morv_core::to_string(type);
}

void flush_buffers(std::vector<LMOutputItem>& processed, std::vector<LMOutputItem>& citations,
                   std::vector<std::string>& texts) {
  if (!texts.empty()) {
    std::string joined;
    for (const auto& text : texts) {
      joined += text;
    }
    processed.push_back(LMOutputItem::create(schema::LMOutputType::kText, std::move(joined)));
    texts.clear();
  }
  for (auto& citation : citations) {
    processed.push_back(std::move(citation));
  }
  citations.clear();
}

// A count the usage may leave out or give as null; anything else that is
// not a whole number makes the usage unusable.
std::int64_t count_of(const Json& usage, std::string_view name) {
  const Json& value = optional_member(usage, name);
  if (value.is_null()) {
    return 0;
  }
  if (!value.is_number_integer()) {
    throw morv_core::ValueError("The usage count '" + std::string(name) +
                                "' is not a whole number: " + value.dump() + ".");
  }
  return value.get<std::int64_t>();
}

void mark_usage_invalid(LMOutput& output, const std::string& reason,
                        const TranslatorContext& context) {
  output.token_usage.reset();
  output.metadata[key(observability::SpanAttribute::USAGE_STATUS)] =
      std::string(lm_invoker::OutputType::INVALID);
  output.metadata[key(observability::SpanAttribute::USAGE_INVALID_REASON)] = reason;
  InvokerPeer::logger(*context.invoker)
      .warning("The provider reported invalid token usage: " + reason);
}

}  // namespace

boost::asio::awaitable<void> process_block(const Json& block, LMOutput& output,
                                           const TranslatorContext& context,
                                           output_transformer::OutputTransformerChain* streamer,
                                           const std::string& block_id) {
  co_await process_text(block, output, streamer, block_id);
  process_tool_call(block, output, context);
  co_await process_thinking(block, output, streamer, block_id);
  co_await process_code_exec(block, output, streamer, block_id);
  process_code_exec_result(block, output);
  process_citations(block, output);
}

void process_citations(const Json& block, LMOutput& output) {
  if (!has_type(block, OutputType::TEXT)) {
    return;
  }
  const Json& citations = optional_member(block, Field::CITATIONS);
  if (!citations.is_array() || citations.empty()) {
    return;
  }
  const std::string block_text = optional_text(block, Key::TEXT);
  std::vector<morv_core::Chunk> chunks;
  for (const auto& citation : citations) {
    Json metadata = Json::object();
    if (citation.is_object()) {
      for (const auto& [name, value] : citation.items()) {
        if (name == Key::CITED_TEXT || name.starts_with(Key::ENCRYPTED)) {
          continue;
        }
        metadata[name] = value;
      }
    }
    metadata[key(Key::OUTPUT_TEXT)] = block_text;
    chunks.emplace_back(Json(optional_text(citation, Key::CITED_TEXT)), std::move(metadata));
  }
  output.add_citation(std::move(chunks));
}

void process_analytics(const Json& message, LMOutput& output, const TranslatorContext& context) {
  const Json& usage = optional_member(message, Field::USAGE);
  try {
    const std::int64_t cached = count_of(usage, Field::CACHE_READ_INPUT_TOKENS);
    const std::int64_t cache_write = count_of(usage, Field::CACHE_CREATION_INPUT_TOKENS);
    const std::int64_t input = count_of(usage, Field::INPUT_TOKENS) + cached + cache_write;
    const std::int64_t thinking =
        count_of(optional_member(usage, Field::OUTPUT_TOKENS_DETAILS), Field::THINKING_TOKENS);
    output.token_usage = schema::TokenUsage::from_token_details(
        input, count_of(usage, Field::OUTPUT_TOKENS), cached, cache_write, thinking);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), context);
  }
  output.finish_details[key(Key::STOP_REASON)] = optional_member(message, Key::STOP_REASON);
}

LMOutput postprocess_output(LMOutput output) {
  if (output.citations().empty()) {
    return output;
  }
  std::vector<LMOutputItem> processed;
  std::vector<LMOutputItem> citations;
  std::vector<std::string> texts;
  for (auto& item : output.outputs) {
    if (is_item(item, schema::LMOutputType::kCitation)) {
      citations.push_back(std::move(item));
    } else if (is_item(item, schema::LMOutputType::kText) &&
               std::holds_alternative<std::string>(item.output)) {
      texts.push_back(std::get<std::string>(item.output));
    } else {
      flush_buffers(processed, citations, texts);
      processed.push_back(std::move(item));
    }
  }
  flush_buffers(processed, citations, texts);
  output.outputs = std::move(processed);
  return output;
}

boost::asio::awaitable<LMOutput> process_standard_output(const Json& message,
                                                         const TranslatorContext& context) {
  LMOutput output;
  const Json& content = optional_member(message, Key::CONTENT);
  if (content.is_array()) {
    for (const auto& block : content) {
      co_await process_block(block, output, context, nullptr, std::string());
    }
  }
  process_analytics(message, output, context);
  co_return postprocess_output(std::move(output));
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
