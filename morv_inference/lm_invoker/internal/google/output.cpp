#include "morv_inference/lm_invoker/internal/google/output.hpp"

#include <cctype>

#include "morv_core/base64.hpp"
#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/usage_counts.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/google.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/code_exec_result.hpp"
#include "morv_inference/schema/events.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/json_repair/json_repair.hpp"

namespace morv_inference::lm_invoker::internal::google {

using morv_inference::internal::key;
using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;
using morv_inference::internal::optional_text_view;

namespace {

using morv_core::Json;
using schema::LMOutput;
using wire::google::Field;
using wire::google::Key;

const Json& first_candidate(const Json& response) {
  static const Json kNull;
  const Json& candidates = optional_member(response, Field::CANDIDATES);
  return candidates.is_array() && !candidates.empty() ? candidates.front() : kNull;
}

// The client library's dumps name fields in snake case.
std::string snake_case(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

boost::asio::awaitable<void> process_text(const Json& part, LMOutput& output,
                                          schema::StreamBuffer* buffer, Streamer* streamer,
                                          const TranslatorContext& context) {
  const std::string_view text = optional_text_view(part, Key::TEXT);
  if (text.empty() || optional_member(part, Field::THOUGHT) == true)
    co_return;
  co_await process_text_part(std::string(text), std::nullopt, output, buffer, streamer, context);
}

std::optional<std::string> thought_signature(const Json& part) {
  const Json& signature = optional_member(part, Field::THOUGHT_SIGNATURE);
  if (!signature.is_string())
    return std::nullopt;
  auto bytes = morv_core::base64_decode_strict(signature.get_ref<const std::string&>());
  if (!bytes) {
    throw platform::google_genai::malformed_response_error(
        "The thought signature of a function call is not base64.");
  }
  return bytes;
}

boost::asio::awaitable<void> process_tool_call(const Json& part, LMOutput& output,
                                               schema::StreamBuffer* buffer, Streamer* streamer,
                                               const TranslatorContext& context) {
  const Json& call = optional_member(part, Field::FUNCTION_CALL);
  if (!context.has_function_tools || !call.is_object())
    co_return;
  co_await flush_text_buffer(buffer, output, streamer);
  std::string name = optional_text(call, Key::NAME);
  const Json& args = optional_member(call, Field::ARGS);
  output.add_tool_call(schema::ToolCall::create(
      name, name, args.is_object() ? args : Json::object(), thought_signature(part)));
}

boost::asio::awaitable<void> process_thinking(std::string text, LMOutput& output,
                                              schema::StreamBuffer* buffer, Streamer* streamer,
                                              const TranslatorContext& context) {
  if (!context.thinking_enabled || text.empty())
    co_return;
  co_await flush_text_buffer(buffer, output, streamer);
  schema::Thinking thinking;
  thinking.thinking = text;
  output.add_thinking(std::move(thinking));
  if (streamer == nullptr)
    co_return;
  const std::string id = morv_core::make_uuid4();
  co_await streamer->emit(schema::ThinkingEvent::start(id));
  co_await streamer->emit(schema::ThinkingEvent::content(id, std::move(text)));
  co_await streamer->emit(schema::ThinkingEvent::end(id));
}

boost::asio::awaitable<void> process_code_exec(const Json& part, LMOutput& output,
                                               Streamer* streamer) {
  const Json& code = optional_member(part, Field::EXECUTABLE_CODE);
  if (!code.is_object())
    co_return;
  std::string text = optional_text(code, Field::CODE);
  if (streamer != nullptr) {
    const std::string id = morv_core::make_uuid4();
    co_await streamer->emit(schema::CodeEvent::start(id));
    co_await streamer->emit(schema::CodeEvent::content(id, text));
    co_await streamer->emit(schema::CodeEvent::end(id));
  }
  auto result = std::make_shared<schema::CodeExecResult>();
  result->id = optional_text(code, Key::ID);
  result->code = std::move(text);
  output.add_code_exec_result(std::move(result));
}

void process_code_exec_result(const Json& part, LMOutput& output) {
  const Json& result = optional_member(part, Field::CODE_EXECUTION_RESULT);
  std::string text = optional_text(result, Field::OUTPUT);
  if (text.empty())
    return;
  const std::string id = optional_text(result, Key::ID);
  const std::string type(morv_core::to_string(schema::LMOutputType::kCodeExecResult));
  for (auto it = output.outputs.rbegin(); it != output.outputs.rend(); ++it) {
    auto* record = std::get_if<std::shared_ptr<schema::CodeExecResult>>(&it->output);
    if (it->type != type || record == nullptr || (*record)->id != id)
      continue;
    (*record)->id.clear();
    (*record)->output.emplace_back(std::move(text));
    return;
  }
}

}  // namespace

Json dump_record(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(value.size());
    for (const auto& [name, item] : value.items())
      out[snake_case(name)] = dump_record(item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value)
      out.push_back(dump_record(item));
    return out;
  }
  return value;
}

std::vector<const Json*> response_parts(const Json& response) {
  std::vector<const Json*> parts;
  const Json& candidates = optional_member(response, Field::CANDIDATES);
  if (!candidates.is_array())
    return parts;
  for (const auto& candidate : candidates) {
    const Json& list = optional_member(optional_member(candidate, Key::CONTENT), Field::PARTS);
    if (!list.is_array())
      continue;
    for (const auto& part : list)
      parts.push_back(&part);
  }
  return parts;
}

boost::asio::awaitable<void> process_part(const Json& part, LMOutput& output,
                                          schema::StreamBuffer* buffer, Streamer* streamer,
                                          const TranslatorContext& context) {
  co_await process_text(part, output, buffer, streamer, context);
  // A streamed part is most often text alone: the steps for what it does not
  // hold are not entered, which saves their coroutine frames on every chunk.
  if (part.contains(Field::FUNCTION_CALL))
    co_await process_tool_call(part, output, buffer, streamer, context);
  if (optional_member(part, Field::THOUGHT) == true)
    co_await process_thinking(optional_text(part, Key::TEXT), output, buffer, streamer, context);
  if (part.contains(Field::EXECUTABLE_CODE))
    co_await process_code_exec(part, output, streamer);
  process_code_exec_result(part, output);
}

boost::asio::awaitable<void> process_text_part(std::string text, std::optional<bool> thought,
                                               LMOutput& output, schema::StreamBuffer* buffer,
                                               Streamer* streamer,
                                               const TranslatorContext& context) {
  if (thought == true) {
    co_await process_thinking(std::move(text), output, buffer, streamer, context);
    co_return;
  }
  if (text.empty())
    co_return;
  if (context.has_response_schema) {
    Json loaded = platform::json_repair::repair_json(text);
    output.add_output(schema::LMOutputType::kStructured,
                      InvokerPeer::extract_structured_output(*context.invoker, loaded));
    co_return;
  }
  if (buffer == nullptr || streamer == nullptr) {
    output.add_text(std::move(text));
    co_return;
  }
  if (buffer->text.empty()) {
    buffer->id = morv_core::make_uuid4();
    co_await streamer->emit(schema::ResponseEvent::start(buffer->id));
  }
  buffer->text += text;
  co_await streamer->emit(schema::ResponseEvent::content(buffer->id, std::move(text)));
}

void process_attachment(const Json& part, LMOutput& output, const TranslatorContext& context) {
  const Json& inline_data = optional_member(part, Field::INLINE_DATA);
  if (!context.image_generation || !inline_data.is_object())
    return;
  std::string bytes = morv_core::base64_decode(optional_text(inline_data, Field::DATA));
  output.add_attachment(schema::attachment::Attachment::from_bytes(std::move(bytes)));
}

boost::asio::awaitable<void> flush_text_buffer(schema::StreamBuffer* buffer, LMOutput& output,
                                               Streamer* streamer) {
  if (buffer == nullptr || buffer->text.empty())
    co_return;
  if (streamer != nullptr)
    co_await streamer->emit(schema::ResponseEvent::end(buffer->id));
  output.add_text(std::move(buffer->text));
  buffer->text.clear();
  buffer->id.clear();
}

void process_citation(const Json& response, LMOutput& output, schema::StreamBuffer* buffer) {
  const Json& metadata = optional_member(first_candidate(response), Field::GROUNDING_METADATA);
  const Json& chunks = optional_member(metadata, Field::GROUNDING_CHUNKS);
  if (!chunks.is_array())
    return;
  std::vector<morv_core::Chunk> citations;
  for (const auto& chunk : chunks) {
    const Json& retrieved = optional_member(chunk, Field::RETRIEVED_CONTEXT);
    if (retrieved.is_object()) {
      Json dumped = dump_record(retrieved);
      dumped.erase(key(Key::TEXT));
      citations.emplace_back(Json(optional_text(retrieved, Key::TEXT)), std::move(dumped));
    }
    const Json& web = optional_member(chunk, Field::WEB);
    if (web.is_object())
      // Our Chunk takes no null content; a web source has no passage.
      citations.emplace_back(Json(""), dump_record(web));
  }
  if (buffer != nullptr) {
    for (auto& citation : citations)
      buffer->citations.push_back(std::move(citation));
  } else if (!citations.empty()) {
    output.add_citation(std::move(citations));
  }
}

void flush_citation_buffer(schema::StreamBuffer* buffer, LMOutput& output) {
  if (buffer == nullptr || buffer->citations.empty())
    return;
  output.add_citation(std::move(buffer->citations));
  buffer->citations.clear();
}

void process_analytics(const Json& response, LMOutput& output, const TranslatorContext& context) {
  const Json& candidate = first_candidate(response);
  if (candidate.is_null()) {
    const Json& feedback = optional_member(response, Field::PROMPT_FEEDBACK);
    const Json& reason = optional_member(feedback, Field::BLOCK_REASON);
    if (!reason.is_null()) {
      output.finish_details = morv_core::json_object(
          {{Key::FINISH_REASON, reason},
           {Key::FINISH_MESSAGE, optional_member(feedback, Field::BLOCK_REASON_MESSAGE)}});
    }
    return;
  }
  const Json& finish_reason = optional_member(candidate, Field::FINISH_REASON);
  if (finish_reason.is_null())
    return;
  const Json& usage = optional_member(response, Field::USAGE_METADATA);
  try {
    const std::int64_t input = usage_count(usage, Field::PROMPT_TOKEN_COUNT) +
                               usage_count(usage, Field::TOOL_USE_PROMPT_TOKEN_COUNT);
    const std::int64_t thinking = usage_count(usage, Field::THOUGHTS_TOKEN_COUNT);
    const std::int64_t output_tokens = usage_count(usage, Field::CANDIDATES_TOKEN_COUNT) + thinking;
    output.token_usage = schema::TokenUsage::from_token_details(
        input, output_tokens, usage_count(usage, Field::CACHED_CONTENT_TOKEN_COUNT), std::nullopt,
        thinking);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), InvokerPeer::logger(*context.invoker));
  }
  output.finish_details = morv_core::json_object(
      {{Key::FINISH_REASON, finish_reason},
       {Key::FINISH_MESSAGE, optional_member(candidate, Field::FINISH_MESSAGE)}});
}

boost::asio::awaitable<LMOutput> process_standard_output(const Json& response,
                                                         const TranslatorContext& context) {
  LMOutput output;
  for (const Json* part : response_parts(response)) {
    co_await process_part(*part, output, nullptr, nullptr, context);
    process_attachment(*part, output, context);
  }
  process_citation(response, output, nullptr);
  process_analytics(response, output, context);
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::google
