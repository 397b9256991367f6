/*
 * Translates a generate-content answer, whole or in stream chunks, into an `LMOutput`. The readers
 * are templates over a JSON view, so a parsed tree and text read in place share the same logic for
 * calls, code results, attachments, citations and usage. A whole answer goes through
 * `read_standard_output`, which touches neither buffer nor streamer. A stream goes part by part
 * through the coroutines, which share a `StreamBuffer`: its text is non-empty exactly while a
 * response block is open, and the flush functions must run at the end to move what it still holds
 * into the output.
 */
#include "morv_inference/lm_invoker/internal/google/output.hpp"

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <utility>
#include <vector>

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
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/json_repair/json_repair.hpp"
#include "platform/json_view.hpp"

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

// The client library's dumps name fields in snake case.
std::string snake_case(std::string_view name) {
  // Each capital gets its own underscore: "promptTokenCount" becomes "prompt_token_count", and a
  // run such as "fooURL" becomes "foo_u_r_l". The casts to `unsigned char` are needed because
  // `isupper` and `tolower` are undefined for negative values.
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

// The readers below are written once over a JSON view: a parsed tree
// (`TreeView`) or the answer's text read in place (`DomView`).

template <class View>
View first_candidate(View response) {
  // The loop returns on its first pass. Without candidates the default view comes back, which
  // `read_analytics` recognises by `is_null`.
  for (View candidate : response[Field::CANDIDATES].items())
    return candidate;
  return View();
}

// What `dump_record` makes of the tree `read_json` would build of `value`,
// made straight from simdjson's parse: the members of an object in the
// tree's order (a repeated name at its first place, with its last value).
Json dump_element(simdjson::dom::element value) {
  if (value.is_object()) {
    std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
    for (auto field : simdjson::dom::object(value)) {
      // simdjson keeps repeated names, so they are folded here: {"a":1,"b":2,"a":3} yields a=3,
      // then b=2. The comparison uses the original names, before the change to snake case.
      auto same = std::find_if(members.begin(), members.end(),
                               [&](const auto& member) { return member.first == field.key; });
      if (same != members.end()) {
        same->second = field.value;
      } else {
        members.emplace_back(field.key, field.value);
      }
    }
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(members.size());
    for (const auto& [name, member] : members)
      out[snake_case(name)] = dump_element(member);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (auto item : simdjson::dom::array(value))
      out.push_back(dump_element(item));
    return out;
  }
  // Scalars have no field names to rename and are converted directly.
  Json out;
  platform::build_json(value, out);
  return out;
}

template <class View>
Json dumped(View record) {
  // `if constexpr` discards the other branch at instantiation, so a view needs only its own
  // accessor, `node` or `element`.
  if constexpr (std::is_same_v<View, platform::TreeView>) {
    return dump_record(record.node());
  } else {
    return dump_element(record.element());
  }
}

template <class View>
std::optional<std::string> thought_signature(View part) {
  // A missing or non-string signature is normal and yields nothing; only a string that fails
  // strict decoding is an error, which ends the whole read.
  View signature = part[Field::THOUGHT_SIGNATURE];
  if (!signature.is_string())
    return std::nullopt;
  auto bytes = morv_core::base64_decode_strict(signature.text());
  if (!bytes) {
    throw platform::google_genai::malformed_response_error(
        "The thought signature of a function call is not base64.");
  }
  return bytes;
}

// The part's function call, which the caller found to be an object.
template <class View>
void add_function_call(View part, LMOutput& output) {
  View call = part[Field::FUNCTION_CALL];
  std::string name(call[Key::NAME].text());
  View args = call[Field::ARGS];
  // The function's name fills both of the first two arguments, as no separate ID is read from the
  // call. Arguments that are not an object become an empty object.
  output.add_tool_call(schema::ToolCall::create(
      name, name, args.is_object() ? args.json() : Json::object(), thought_signature(part)));
}

void add_thought(std::string text, LMOutput& output) {
  schema::Thinking thinking;
  thinking.thinking = std::move(text);
  output.add_thinking(std::move(thinking));
}

// The part's executable code, which the caller found to be an object.
template <class View>
std::shared_ptr<schema::CodeExecResult> code_exec_of(View code) {
  // The ID is kept on the record so that `read_code_exec_result` can later pair the output with
  // this code.
  auto result = std::make_shared<schema::CodeExecResult>();
  result->id = std::string(code[Key::ID].text());
  result->code = std::string(code[Field::CODE].text());
  return result;
}

template <class View>
void read_code_exec_result(View part, LMOutput& output) {
  // Code and its output arrive as separate records, so the output is attached to an item already
  // in `output.outputs`. A result without output text leaves that item as it is.
  View result = part[Field::CODE_EXECUTION_RESULT];
  std::string text(result[Field::OUTPUT].text());
  if (text.empty())
    return;
  const std::string_view id = result[Key::ID].text();
  const std::string_view type = morv_core::to_string(schema::LMOutputType::kCodeExecResult);
  // The search runs from the newest item back. With records "a" and "b" and a result for "a", "b"
  // is skipped and the text is appended to "a", whose ID is then cleared so that a second result
  // for "a" no longer finds it. If no record matches, the text is dropped.
  for (auto it = output.outputs.rbegin(); it != output.outputs.rend(); ++it) {
    auto* record = std::get_if<std::shared_ptr<schema::CodeExecResult>>(&it->output);
    if (it->type != type || record == nullptr || (*record)->id != id)
      continue;
    (*record)->id.clear();
    (*record)->output.emplace_back(std::move(text));
    return;
  }
}

template <class View>
void read_attachment(View part, LMOutput& output, const TranslatorContext& context) {
  View inline_data = part[Field::INLINE_DATA];
  // Inline data is decoded only when image generation is on; otherwise it is ignored without an
  // error.
  if (!context.image_generation || !inline_data.is_object())
    return;
  std::string bytes = morv_core::base64_decode(inline_data[Field::DATA].text());
  output.add_attachment(schema::attachment::Attachment::from_bytes(std::move(bytes)));
}

// An answer's text: the structured output when a response schema asks for
// one, else a text item.
void add_answer_text(std::string text, LMOutput& output, const TranslatorContext& context) {
  if (context.has_response_schema) {
    // The text goes through JSON repair before extraction, so slightly broken JSON can still be
    // read. Each call parses its text alone and adds one item, so the text must be a complete
    // value.
    Json loaded = platform::json_repair::repair_json(text);
    output.add_output(schema::LMOutputType::kStructured,
                      InvokerPeer::extract_structured_output(*context.invoker, loaded));
    return;
  }
  output.add_text(std::move(text));
}

// What `process_part` and `process_attachment` do for a part of a whole
// answer, where nothing is buffered or emitted.
template <class View>
void read_part(View part, LMOutput& output, const TranslatorContext& context) {
  // Text marked as a thought never becomes answer text: it is added as thinking when thinking is
  // enabled and is otherwise dropped.
  const std::string_view text = part[Key::TEXT].text();
  const bool thought = part[Field::THOUGHT].boolean();
  if (!text.empty() && !thought)
    add_answer_text(std::string(text), output, context);
  if (context.has_function_tools && part[Field::FUNCTION_CALL].is_object())
    add_function_call(part, output);
  if (thought && context.thinking_enabled && !text.empty())
    add_thought(std::string(text), output);
  // The code must be added before the result is read, because the result looks for its record
  // among the items already in the output.
  if (View code = part[Field::EXECUTABLE_CODE]; code.is_object())
    output.add_code_exec_result(code_exec_of(code));
  read_code_exec_result(part, output);
  read_attachment(part, output, context);
}

template <class View>
std::vector<morv_core::Chunk> citations_of(View response) {
  std::vector<morv_core::Chunk> citations;
  // Sources come from the first candidate only, although `read_standard_output` reads the parts of
  // every candidate.
  View chunks = first_candidate(response)[Field::GROUNDING_METADATA][Field::GROUNDING_CHUNKS];
  for (View chunk : chunks.items()) {
    View retrieved = chunk[Field::RETRIEVED_CONTEXT];
    if (retrieved.is_object()) {
      Json record = dumped(retrieved);
      // The passage is already the citation's content, so it is removed from the metadata to avoid
      // holding it twice.
      record.erase(key(Key::TEXT));
      citations.emplace_back(Json(std::string(retrieved[Key::TEXT].text())), std::move(record));
    }
    View web = chunk[Field::WEB];
    if (web.is_object())
      // Our Chunk takes no null content; a web source has no passage.
      citations.emplace_back(Json(""), dumped(web));
  }
  return citations;
}

template <class View>
void read_analytics(View response, LMOutput& output, const TranslatorContext& context) {
  View candidate = first_candidate(response);
  // There are three cases. Without a candidate, only a block reason is recorded, if there is one.
  // A candidate without a finish reason, such as an unfinished stream chunk, changes nothing. A
  // finished candidate yields usage and finish details.
  if (candidate.is_null()) {
    View feedback = response[Field::PROMPT_FEEDBACK];
    View reason = feedback[Field::BLOCK_REASON];
    if (!reason.is_null()) {
      output.finish_details = morv_core::json_object(
          {{Key::FINISH_REASON, reason.json()},
           {Key::FINISH_MESSAGE, feedback[Field::BLOCK_REASON_MESSAGE].json()}});
    }
    return;
  }
  View finish_reason = candidate[Field::FINISH_REASON];
  if (finish_reason.is_null())
    return;
  View usage = response[Field::USAGE_METADATA];
  try {
    // Tool-use prompt tokens count as input and thoughts as output. With prompt 100, tool use 20,
    // candidates 50 and thoughts 30, input is 120 and output is 80, and the 30 is also passed
    // separately as a detail of that output.
    const std::int64_t input = usage_count(usage, Field::PROMPT_TOKEN_COUNT) +
                               usage_count(usage, Field::TOOL_USE_PROMPT_TOKEN_COUNT);
    const std::int64_t thinking = usage_count(usage, Field::THOUGHTS_TOKEN_COUNT);
    const std::int64_t output_tokens = usage_count(usage, Field::CANDIDATES_TOKEN_COUNT) + thinking;
    output.token_usage = schema::TokenUsage::from_token_details(
        input, output_tokens, usage_count(usage, Field::CACHED_CONTENT_TOKEN_COUNT), std::nullopt,
        thinking);
  } catch (const morv_core::ValueError& error) {
    // The error is absorbed here, so the finish details below are still set.
    mark_usage_invalid(output, error.what(), InvokerPeer::logger(*context.invoker));
  }
  output.finish_details =
      morv_core::json_object({{Key::FINISH_REASON, finish_reason.json()},
                              {Key::FINISH_MESSAGE, candidate[Field::FINISH_MESSAGE].json()}});
}

template <class View>
LMOutput read_standard_output(View response, const TranslatorContext& context) {
  LMOutput output;
  for (View candidate : response[Field::CANDIDATES].items()) {
    for (View part : candidate[Key::CONTENT][Field::PARTS].items())
      read_part(part, output, context);
  }
  // Citations are added after all parts, so they follow the content in the output, and an empty
  // list adds no item.
  if (std::vector<morv_core::Chunk> citations = citations_of(response); !citations.empty())
    output.add_citation(std::move(citations));
  read_analytics(response, output, context);
  return output;
}

boost::asio::awaitable<void> process_text(const Json& part, LMOutput& output,
                                          schema::StreamBuffer* buffer, Streamer* streamer,
                                          const TranslatorContext& context) {
  const std::string_view text = optional_text_view(part, Key::TEXT);
  // Thoughts are skipped here because `process_part` hands them to `process_thinking`. A missing
  // flag does not equal `true`, so the text counts as an answer.
  if (text.empty() || optional_member(part, Field::THOUGHT) == true)
    co_return;
  co_await process_text_part(std::string(text), std::nullopt, output, buffer, streamer, context);
}

boost::asio::awaitable<void> process_tool_call(const Json& part, LMOutput& output,
                                               schema::StreamBuffer* buffer, Streamer* streamer,
                                               const TranslatorContext& context) {
  const Json& call = optional_member(part, Field::FUNCTION_CALL);
  if (!context.has_function_tools || !call.is_object())
    co_return;
  // Closing the open block first puts the earlier text before the call in the output. A call that
  // is ignored above leaves the block open.
  co_await flush_text_buffer(buffer, output, streamer);
  add_function_call(platform::TreeView(part), output);
}

boost::asio::awaitable<void> process_thinking(std::string text, LMOutput& output,
                                              schema::StreamBuffer* buffer, Streamer* streamer,
                                              const TranslatorContext& context) {
  // With thinking disabled the thought is dropped before the flush, so it does not split the
  // surrounding text into two blocks.
  if (!context.thinking_enabled || text.empty())
    co_return;
  co_await flush_text_buffer(buffer, output, streamer);
  // A copy is stored because the same text is still needed for the content event.
  add_thought(text, output);
  if (streamer == nullptr)
    co_return;
  const std::string id = morv_core::make_uuid4();
  co_await streamer->emit(schema::ThinkingEvent::start(id));
  // The rest of the emission is awaited before the end event, which keeps the triple in order.
  if (morv_core::Emission pending = streamer->emit_content<schema::ThinkingEvent>(id, text)) {
    co_await pending.rest();
  }
  co_await streamer->emit(schema::ThinkingEvent::end(id));
}

boost::asio::awaitable<void> process_code_exec(const Json& part, LMOutput& output,
                                               Streamer* streamer) {
  const Json& code = optional_member(part, Field::EXECUTABLE_CODE);
  if (!code.is_object())
    co_return;
  // No buffer is passed to this step, so an open text block stays open across the code.
  auto result = code_exec_of(platform::TreeView(code));
  if (streamer != nullptr) {
    const std::string id = morv_core::make_uuid4();
    co_await streamer->emit(schema::CodeEvent::start(id));
    co_await streamer->emit(schema::CodeEvent::content(id, result->code));
    co_await streamer->emit(schema::CodeEvent::end(id));
  }
  // The record is moved only after the events have read its code.
  output.add_code_exec_result(std::move(result));
}

}  // namespace

Json dump_record(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    // Reserving the final member count avoids regrowing the object while it is filled.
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

boost::asio::awaitable<void> process_part(const Json& part, LMOutput& output,
                                          schema::StreamBuffer* buffer, Streamer* streamer,
                                          const TranslatorContext& context) {
  // The order of these steps sets the order of items in the output. Attachments are not handled
  // here; the caller passes the part to `process_attachment` separately.
  co_await process_text(part, output, buffer, streamer, context);
  // A streamed part is most often text alone: the steps for what it does not
  // hold are not entered, which saves their coroutine frames on every chunk.
  if (part.contains(Field::FUNCTION_CALL))
    co_await process_tool_call(part, output, buffer, streamer, context);
  if (optional_member(part, Field::THOUGHT) == true)
    co_await process_thinking(optional_text(part, Key::TEXT), output, buffer, streamer, context);
  if (part.contains(Field::EXECUTABLE_CODE))
    co_await process_code_exec(part, output, streamer);
  // This comes after the code step so that a part holding both code and its result finds its own
  // record.
  read_code_exec_result(platform::TreeView(part), output);
}

boost::asio::awaitable<void> process_text_part(std::string text, std::optional<bool> thought,
                                               LMOutput& output, schema::StreamBuffer* buffer,
                                               Streamer* streamer,
                                               const TranslatorContext& context) {
  if (thought == true) {
    co_await process_thinking(std::move(text), output, buffer, streamer, context);
    co_return;
  }
  // Empty text must not get past here: it would emit a start event yet leave the buffer empty, and
  // the next text would open a second block.
  if (text.empty())
    co_return;
  // Structured answers bypass the buffer even when streaming, so they emit no response events from
  // here.
  if (context.has_response_schema || buffer == nullptr || streamer == nullptr) {
    add_answer_text(std::move(text), output, context);
    co_return;
  }
  // An empty buffer means that no block is open. The new ID is stored in the buffer because later
  // chunks and the closing event must carry the same one.
  if (buffer->text.empty()) {
    buffer->id = morv_core::make_uuid4();
    co_await streamer->emit(schema::ResponseEvent::start(buffer->id));
  }
  buffer->text += text;
  if (morv_core::Emission pending =
          streamer->emit_content<schema::ResponseEvent>(buffer->id, text)) {
    // `text` is a by-value parameter, so it stays alive in the coroutine frame until the emission
    // has finished.
    co_await pending.rest();
  }
}

void process_attachment(const Json& part, LMOutput& output, const TranslatorContext& context) {
  read_attachment(platform::TreeView(part), output, context);
}

boost::asio::awaitable<void> flush_text_buffer(schema::StreamBuffer* buffer, LMOutput& output,
                                               Streamer* streamer) {
  // With nothing open this does nothing, so it can be called repeatedly without adding empty items
  // or stray end events.
  if (buffer == nullptr || buffer->text.empty())
    co_return;
  if (streamer != nullptr)
    co_await streamer->emit(schema::ResponseEvent::end(buffer->id));
  output.add_text(std::move(buffer->text));
  // A moved-from string has an unspecified value, so it is cleared explicitly; the emptiness test
  // for an open block depends on it.
  buffer->text.clear();
  buffer->id.clear();
}

void process_citation(const Json& response, LMOutput& output, schema::StreamBuffer* buffer) {
  std::vector<morv_core::Chunk> citations = citations_of(platform::TreeView(response));
  // With a buffer the output is not touched, and sources from successive chunks accumulate in
  // arrival order without removing duplicates. They reach the output only through
  // `flush_citation_buffer`.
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
  // Everything gathered over the stream goes in as one citation item, and the buffer is then
  // emptied so that a second flush adds nothing.
  output.add_citation(std::move(buffer->citations));
  buffer->citations.clear();
}

void process_analytics(const Json& response, LMOutput& output, const TranslatorContext& context) {
  read_analytics(platform::TreeView(response), output, context);
}

boost::asio::awaitable<LMOutput> process_standard_output(const Json& response,
                                                         const TranslatorContext& context) {
  // Nothing is awaited inside; the coroutine form only means that the reading, and any exception
  // from it, happens when the caller awaits the result.
  co_return read_standard_output(platform::TreeView(response), context);
}

LMOutput process_answer(std::string_view body, const TranslatorContext& context) {
  // The document lives only within this statement, so the output has to be complete before it
  // returns. The readers copy text into strings of their own rather than keep views into the body.
  if (auto document = platform::JsonDocument::parse(body))
    return read_standard_output(document->root(), context);
  // Reached when the in-place parse yields no document. `read_response` either produces a tree,
  // read by the same template, or throws for a body that is not JSON.
  return read_standard_output(platform::TreeView(platform::google_genai::read_response(body)),
                              context);
}

}  // namespace morv_inference::lm_invoker::internal::google
