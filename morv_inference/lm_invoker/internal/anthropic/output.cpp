/*
 * Turns an Anthropic message into an `LMOutput`. `read_block` picks a reader by the block's type,
 * each reader appends its items to the one output passed along, and usage and the stop reason are
 * read after the blocks. Block order matters, since a code result looks back for the execution
 * entry appended before it. A whole message ends in `postprocess_output`; a caller that feeds
 * blocks one at a time through `process_block` has to make that last call itself.
 */
#include "morv_inference/lm_invoker/internal/anthropic/output.hpp"

#include <optional>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/usage_counts.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_view.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

using morv_inference::internal::key;
using morv_inference::internal::optional_text;
using platform::member_text;
using platform::type_is;

namespace {

using morv_core::Json;
using schema::LMOutput;
using schema::LMOutputItem;
using wire::anthropic::Field;
using wire::anthropic::Key;
using wire::anthropic::OutputType;

// The readers below are written once over a JSON view: a parsed tree
// (`TreeView`) or the answer's text read in place (`DomView`).

// The end event a block closes a stream's block with, when it has one.
enum class BlockEnd { kNone, kText, kThinking, kCode };

// Each reader below takes a block of its own type; `read_block` reads the
// type once and picks them.

template <class View>
BlockEnd read_text(View block, LMOutput& output) {
  // An empty text adds no item and reports `kNone`, so a streamer gets no response end event for
  // it.
  std::string text = member_text(block, Key::TEXT);
  if (text.empty()) {
    return BlockEnd::kNone;
  }
  output.add_text(std::move(text));
  return BlockEnd::kText;
}

// With a response schema set, a tool call is not a call to run: its input is the structured
// answer, because the request forces the model to call the schema's tool. A schema that holds null
// or empty JSON counts as not set, and the block then becomes an ordinary tool call.
template <class View>
void read_tool_call(View block, LMOutput& output, const TranslatorContext& context) {
  Json input = block[Key::INPUT].json();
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
  call.id = member_text(block, Key::ID);
  call.name = member_text(block, Key::NAME);
  // An input that is not a mapping becomes an empty one, so `args` is a mapping for whoever runs
  // the tool.
  call.args = input.is_object() ? std::move(input) : Json::object();
  output.add_tool_call(std::move(call));
}

// The signature goes into `data`, where `parse_thinking` looks for it when the conversation is
// sent back; without one the block is kept here but left out of the next request.
template <class View>
BlockEnd read_thinking(View block, LMOutput& output) {
  schema::Thinking thinking;
  thinking.thinking = member_text(block, Key::THINKING);
  thinking.type = OutputType::THINKING;
  thinking.data = member_text(block, Key::SIGNATURE);
  output.add_thinking(std::move(thinking));
  return BlockEnd::kThinking;
}

// Redacted thinking has no readable text, only opaque data. Its own type keeps it apart from
// signed thinking, so `parse_thinking` can return it in the form it came in. It closes no stream
// block.
template <class View>
void read_redacted_thinking(View block, LMOutput& output) {
  schema::Thinking thinking;
  thinking.type = OutputType::REDACTED_THINKING;
  thinking.data = member_text(block, Key::DATA);
  output.add_thinking(std::move(thinking));
}

// The code is the repr of the whole input, not of one member. The block's id stays on the entry as
// a mark that its result is still awaited.
template <class View>
BlockEnd read_code_exec(View block, LMOutput& output) {
  auto result = std::make_shared<schema::CodeExecResult>();
  result->id = member_text(block, Key::ID);
  result->code = morv_core::py_repr(block[Key::INPUT].json());
  output.add_code_exec_result(std::move(result));
  return BlockEnd::kCode;
}

// Joins a result to the execution it answers through the tool-use id. A result without a matching
// entry is dropped without an error.
template <class View>
void read_code_exec_result(View block, LMOutput& output) {
  View content = block[Key::CONTENT];
  std::string text;
  // A string is taken as it is, any other value but null as its repr. Null and empty content
  // return before the search, so the entry keeps its id.
  if (content.is_string()) {
    text = std::string(content.text());
  } else if (!content.is_null()) {
    text = morv_core::py_repr(content.json());
  }
  if (text.empty()) {
    return;
  }
  const std::string tool_use_id = member_text(block, Key::TOOL_USE_ID);
  // The search runs from the newest item back, as the execution usually stands close to the end.
  // Clearing the id marks the entry as answered, so a later result with the same id no longer
  // finds it.
  for (auto it = output.outputs.rbegin(); it != output.outputs.rend(); ++it) {
    auto* result = std::get_if<std::shared_ptr<schema::CodeExecResult>>(&it->output);
    if (it->type != morv_core::to_string(schema::LMOutputType::kCodeExecResult) ||
        result == nullptr || (*result)->id != tool_use_id) {
      continue;
    }
    (*result)->id.clear();
    (*result)->output.emplace_back(std::move(text));
    // Leaving here is required: `text` has been moved out and must not be appended to another
    // entry.
    return;
  }
}

// A text block's citations.
template <class View>
void read_citations(View block, LMOutput& output) {
  // A missing or empty list adds no item at all. An empty citation item could otherwise make
  // `postprocess_output` regroup an output that has nothing to cite.
  View citations = block[Field::CITATIONS];
  if (!citations.is_array() || !citations.truthy()) {
    return;
  }
  const std::string block_text = member_text(block, Key::TEXT);
  std::vector<morv_core::Chunk> chunks;
  for (View entry : citations.items()) {
    const Json citation = entry.json();
    Json metadata = Json::object();
    if (citation.is_object()) {
      for (const auto& [name, value] : citation.items()) {
        // The cited text becomes the chunk's content, so it is not stored again as metadata. Names
        // that begin with the encrypted prefix are dropped too; the other members are copied
        // unchanged.
        if (name == Key::CITED_TEXT || name.starts_with(Key::ENCRYPTED)) {
          continue;
        }
        metadata[name] = value;
      }
    }
    // Each chunk carries the full text of its block, which ties the citation to its statement even
    // after texts have been joined. Set after the loop, it wins over a citation member of the same
    // name.
    metadata[key(Key::OUTPUT_TEXT)] = block_text;
    chunks.emplace_back(Json(optional_text(citation, Key::CITED_TEXT)), std::move(metadata));
  }
  output.add_citation(std::move(chunks));
}

// The block's processors in their order: text, tool call, thinking, code
// execution, code result, citations.
template <class View>
BlockEnd read_block(View block, LMOutput& output, const TranslatorContext& context) {
  // The type decides on one reader, and a block of an unknown type changes nothing. Citations are
  // read after the text, so their item follows it, and they are read even when the text is empty.
  const std::string_view type = block[Key::TYPE].text();
  if (type == OutputType::TEXT) {
    const BlockEnd end = read_text(block, output);
    read_citations(block, output);
    return end;
  }
  if (type == OutputType::TOOL_USE) {
    read_tool_call(block, output, context);
  } else if (type == OutputType::THINKING) {
    return read_thinking(block, output);
  } else if (type == OutputType::REDACTED_THINKING) {
    read_redacted_thinking(block, output);
  } else if (type == OutputType::SERVER_TOOL_USE) {
    return read_code_exec(block, output);
  } else if (type == OutputType::BASH_CODE_EXECUTION_TOOL_RESULT) {
    read_code_exec_result(block, output);
  }
  return BlockEnd::kNone;
}

bool is_item(const LMOutputItem& item, schema::LMOutputType type) {
  return item.type == morv_core::to_string(type);
}

// Closes one stretch: the texts joined without a separator, then the citations in their order.
// With both buffers empty it adds nothing, so it may be called before every other item.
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
  // The items were moved from, so they must go before the next stretch begins, or emptied copies
  // would be pushed again.
  citations.clear();
}

// The reset also drops usage that an earlier read left on the same output, so old counts never
// stand beside the invalid mark.
void mark_usage_invalid(LMOutput& output, const std::string& reason,
                        const TranslatorContext& context) {
  output.token_usage.reset();
  output.metadata[key(observability::SpanAttribute::USAGE_STATUS)] =
      std::string(lm_invoker::OutputType::INVALID);
  output.metadata[key(observability::SpanAttribute::USAGE_INVALID_REASON)] = reason;
  InvokerPeer::logger(*context.invoker)
      .warning("The provider reported invalid token usage: " + reason);
}

template <class View>
void read_analytics(View message, LMOutput& output, const TranslatorContext& context) {
  View usage = message[Field::USAGE];
  try {
    const std::int64_t cached = usage_count(usage, Field::CACHE_READ_INPUT_TOKENS);
    const std::int64_t cache_write = usage_count(usage, Field::CACHE_CREATION_INPUT_TOKENS);
    // The API counts cached tokens apart from `input_tokens`, while the usage record takes the
    // total. With 100 input, 40 cache-read and 10 cache-creation tokens the input is 150, of which
    // 40 are cached and 10 written.
    const std::int64_t input = usage_count(usage, Field::INPUT_TOKENS) + cached + cache_write;
    const std::int64_t thinking =
        usage_count(usage[Field::OUTPUT_TOKENS_DETAILS], Field::THINKING_TOKENS);
    output.token_usage = schema::TokenUsage::from_token_details(
        input, usage_count(usage, Field::OUTPUT_TOKENS), cached, cache_write, thinking);
  } catch (const morv_core::ValueError& error) {
    mark_usage_invalid(output, error.what(), context);
  }
  // Stands outside the `try`, so the stop reason is kept even when the usage is rejected.
  output.finish_details[key(Key::STOP_REASON)] = message[Key::STOP_REASON].json();
}

template <class View>
LMOutput read_standard_output(View message, const TranslatorContext& context) {
  LMOutput output;
  for (View block : message[Key::CONTENT].items()) {
    read_block(block, output, context);
  }
  // `postprocess_output` replaces only the item list, so the usage and finish details set here
  // come through it.
  read_analytics(message, output, context);
  return postprocess_output(std::move(output));
}

}  // namespace

// The block is read into `output` in full before its end event goes out. All arguments but the
// streamer pointer are references, and they must live until the coroutine has finished.
boost::asio::awaitable<void> process_block(const Json& block, LMOutput& output,
                                           const TranslatorContext& context,
                                           output_transformer::OutputTransformerChain* streamer,
                                           const std::string& block_id) {
  const BlockEnd end = read_block(platform::TreeView(block), output, context);
  if (streamer == nullptr) {
    co_return;
  }
  switch (end) {
    case BlockEnd::kText:
      co_await streamer->emit(schema::ResponseEvent::end(block_id));
      break;
    case BlockEnd::kThinking:
      co_await streamer->emit(schema::ThinkingEvent::end(block_id));
      break;
    case BlockEnd::kCode:
      co_await streamer->emit(schema::CodeEvent::end(block_id));
      break;
    case BlockEnd::kNone:
      break;
  }
}

// Adds the citations without adding the text again, unlike `process_block` on the same block.
void process_citations(const Json& block, LMOutput& output) {
  const platform::TreeView view(block);
  if (type_is(view, OutputType::TEXT)) {
    read_citations(view, output);
  }
}

void process_analytics(const Json& message, LMOutput& output, const TranslatorContext& context) {
  read_analytics(platform::TreeView(message), output, context);
}

// For example, text "A", citation 1, text "B", citation 2, a tool call and text "C" become text
// "AB", citation 1, citation 2, the tool call and text "C".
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
      // Any other item ends the stretch, so text is never joined across a tool call or a thinking
      // item.
      flush_buffers(processed, citations, texts);
      processed.push_back(std::move(item));
    }
  }
  // The last stretch has no item after it to close it; without this call its texts and citations
  // would be lost.
  flush_buffers(processed, citations, texts);
  output.outputs = std::move(processed);
  return output;
}

boost::asio::awaitable<LMOutput> process_standard_output(const Json& message,
                                                         const TranslatorContext& context) {
  co_return read_standard_output(platform::TreeView(message), context);
}

// The document must outlive the read, since its view looks into it. A body the in-place parser
// does not accept is parsed once more as a tree, and that second parse is the one that reports the
// error.
LMOutput process_answer(std::string_view body, const TranslatorContext& context) {
  if (auto document = platform::JsonDocument::parse(body)) {
    return read_standard_output(document->root(), context);
  }
  return read_standard_output(
      platform::TreeView(body.empty() ? Json::object() : platform::read_json(body)), context);
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
