/*
 * Converts messages between JSON mappings and the typed variant, and sums stream chunks into one
 * message. `message_from_json` picks the alternative by "type" and reads members through checked
 * helpers, which report bad shapes as a `ValueError` through `invalid`; `to_json` writes the same
 * member names back. `AIMessageChunk::operator+=` merges field by field, and `to_message` turns
 * the accumulated pieces into tool calls. Chunks must be added in the order they arrive, because
 * texts are appended and later metadata values win.
 */
#include "platform/langchain/messages.hpp"

#include <type_traits>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace platform::langchain {

namespace messages_detail {

using morv_core::Json;

constexpr std::string_view kType = "type";
constexpr std::string_view kContent = "content";
constexpr std::string_view kToolCalls = "tool_calls";
constexpr std::string_view kToolCallId = "tool_call_id";
constexpr std::string_view kUsageMetadata = "usage_metadata";
constexpr std::string_view kResponseMetadata = "response_metadata";
constexpr std::string_view kId = "id";
constexpr std::string_view kName = "name";
constexpr std::string_view kArgs = "args";
constexpr std::string_view kText = "text";
constexpr std::string_view kIndex = "index";

// The error text includes the whole of `data`. `[[noreturn]]` is what lets `message_from_json` end
// on this call without a return value.
[[noreturn]] void invalid(std::string_view what, const Json& data) {
  throw morv_core::ValueError("Invalid LangChain message: " + std::string(what) + " in " +
                              morv_core::py_repr(data) + ".");
}

// A null member counts as absent, so {"id": null} reads like {}. The pointer leads into `data` and
// is good only while `data` lives unchanged.
const Json* member(const Json& data, std::string_view name) {
  auto found = data.find(name);
  return found == data.end() || found->is_null() ? nullptr : &*found;
}

// Absent gives an empty text; a value of another kind, such as {"name": 5}, throws.
std::string text_member(const Json& data, std::string_view name) {
  const Json* value = member(data, name);
  if (value == nullptr) {
    return {};
  }
  if (!value->is_string()) {
    invalid("\"" + std::string(name) + "\" is not a text", data);
  }
  return value->get<std::string>();
}

// Absent content becomes an empty text, so a message read from JSON holds either a text or a list.
Json content_member(const Json& data) {
  const Json* content = member(data, kContent);
  if (content == nullptr) {
    return "";
  }
  if (!content->is_string() && !content->is_array()) {
    invalid("the content is neither a text nor a list", data);
  }
  return *content;
}

ToolCall tool_call_from(const Json& data) {
  if (!data.is_object()) {
    invalid("a tool call is not a mapping", data);
  }
  ToolCall call{text_member(data, kId), text_member(data, kName), Json::object()};
  if (const Json* args = member(data, kArgs)) {
    if (!args->is_object() && !args->is_string()) {
      invalid("tool-call arguments are neither a mapping nor a text", data);
    }
    // Argument text is kept as text, not parsed, so malformed JSON does not fail here. Without
    // arguments the call keeps the empty mapping.
    call.args = *args;
  }
  return call;
}

AIMessage ai_from(const Json& data) {
  AIMessage message;
  message.content = content_member(data);
  if (const Json* calls = member(data, kToolCalls)) {
    if (!calls->is_array()) {
      invalid("\"tool_calls\" is not a list", data);
    }
    for (const Json& call : *calls) {
      message.tool_calls.push_back(tool_call_from(call));
    }
  }
  if (const Json* usage = member(data, kUsageMetadata)) {
    message.usage_metadata = *usage;
  }
  if (const Json* metadata = member(data, kResponseMetadata)) {
    message.response_metadata = *metadata;
  }
  // Unlike the members read with `text_member`, an id that is not a text is ignored rather than
  // refused.
  if (const Json* id = member(data, kId); id != nullptr && id->is_string()) {
    message.id = id->get<std::string>();
  }
  return message;
}

// Counts add up; mappings add member by member; anything else keeps the
// later value, since a repeated label ("model_name") is not a quantity.
Json add_usage(const Json& left, const Json& right) {
  // Recurses by key: {"in": 3} and {"in": 4, "out": 2} give {"in": 7, "out": 2}. A key found on
  // one side alone is kept as it is.
  if (left.is_object() && right.is_object()) {
    Json sum = left;
    for (const auto& [key, value] : right.items()) {
      sum[key] = sum.contains(key) ? add_usage(sum[key], value) : value;
    }
    return sum;
  }
  if (left.is_number_integer() && right.is_number_integer()) {
    return left.get<std::int64_t>() + right.get<std::int64_t>();
  }
  return right.is_null() ? left : right;
}

// Merges mappings like `add_usage` but never sums: {"n": 1} and {"n": 2} give {"n": 2}. A null on
// the right does not erase an existing value.
Json merge_metadata(const Json& left, const Json& right) {
  if (!left.is_object() || !right.is_object()) {
    return right.is_null() ? left : right;
  }
  Json merged = left;
  for (const auto& [key, value] : right.items()) {
    merged[key] = merged.contains(key) ? merge_metadata(merged[key], value) : value;
  }
  return merged;
}

// The text "hi" becomes [{"type": "text", "text": "hi"}]. An empty text becomes an empty list, so
// no blank block is added.
Json as_block_list(const Json& content) {
  if (content.is_array()) {
    return content;
  }
  Json blocks = Json::array();
  if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
    blocks.push_back(Json{{kType, kText}, {kText, content}});
  }
  return blocks;
}

// The block of `blocks` that an earlier chunk began and `block` continues.
Json* block_continued(Json& blocks, const Json& block) {
  // A block without an "index" cannot be matched to an earlier one and always starts a new block.
  if (!block.is_object() || !block.contains(kIndex)) {
    return nullptr;
  }
  for (Json& existing : blocks) {
    // Both index and type must agree, so a text block and a block of another type that share index
    // 0 stay apart.
    if (existing.is_object() && existing.value(kIndex, Json()) == block.at(kIndex) &&
        existing.value(kType, Json()) == block.value(kType, Json())) {
      return &existing;
    }
  }
  return nullptr;
}

// Blocks that name the same "index" are pieces of one block: their texts join.
// The text member of a content block, when it has one.
std::string* block_text(Json& block) {
  // The pointer leads into the block itself, which lets `append_content` extend the accumulated
  // text in place.
  auto found = block.find(kText);
  return found != block.end() && found->is_string() ? &found->get_ref<std::string&>() : nullptr;
}

const std::string* block_text(const Json& block) {
  auto found = block.find(kText);
  return found != block.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                    : nullptr;
}

// Appends in place: a stream adds every chunk to what came before, so a copy
// of the accumulated content per chunk would cost the square of its length.
void append_content(Json& left, const Json& right) {
  if (left.is_string() && right.is_string()) {
    left.get_ref<std::string&>() += right.get_ref<const std::string&>();
    return;
  }
  // An empty left side takes over the right side's shape, so content that begins as "" can become
  // a list.
  if (content_empty(left)) {
    left = right;
    return;
  }
  if (content_empty(right)) {
    return;
  }
  // Text followed by blocks turns into a list. "Hi" followed by a text block with index 0 gives
  // two blocks, because the converted one has no index to match.
  if (!left.is_array()) {
    left = as_block_list(left);
  }
  for (const Json& block : as_block_list(right)) {
    // `same` and `text` point into `left`, and `push_back` may move its elements, so they are
    // looked up anew for each block.
    Json* same = block_continued(left, block);
    std::string* text = same != nullptr ? block_text(*same) : nullptr;
    const std::string* more = block.is_object() ? block_text(block) : nullptr;
    // Blocks join only when both have a text, and then only the text is carried over; otherwise
    // the piece is added as a block of its own.
    if (text != nullptr && more != nullptr) {
      *text += *more;
    } else {
      left.push_back(block);
    }
  }
}

void add_tool_call_chunk(std::vector<ToolCallChunk>& chunks, const ToolCallChunk& chunk) {
  // Pieces with the same index build one call: arguments {"a": and then 1} join to {"a":1}. A
  // piece without an index is kept as a separate call.
  if (chunk.index) {
    for (ToolCallChunk& existing : chunks) {
      if (existing.index == chunk.index) {
        // The first id and name that are not empty stay; unlike the arguments, they are not joined
        // across pieces.
        if (!existing.id || existing.id->empty()) {
          existing.id = chunk.id;
        }
        if (!existing.name || existing.name->empty()) {
          existing.name = chunk.name;
        }
        existing.args += chunk.args;
        return;
      }
    }
  }
  chunks.push_back(chunk);
}

}  // namespace messages_detail

using morv_core::Json;

Json ToolCall::to_json() const {
  return Json{{messages_detail::kType, "tool_call"},
              {messages_detail::kId, id},
              {messages_detail::kName, name},
              {messages_detail::kArgs, args}};
}

std::string_view message_type(const BaseMessage& message) {
  // Indexed by the variant's position, so this order must match the alternatives of `BaseMessage`;
  // reordering them would mislabel messages without a compile error.
  static constexpr std::string_view kNames[] = {"system", "human", "ai", "tool"};
  return kNames[message.index()];
}

// Returns a reference into `message`, so the message must outlive its use.
const Json& message_content(const BaseMessage& message) {
  return std::visit([](const auto& typed) -> const Json& { return typed.content; }, message);
}

Json to_json(const BaseMessage& message) {
  Json data = Json{{messages_detail::kType, message_type(message)},
                   {messages_detail::kContent, message_content(message)}};
  if (const auto* ai = std::get_if<AIMessage>(&message)) {
    Json calls = Json::array();
    for (const ToolCall& call : ai->tool_calls) {
      calls.push_back(call.to_json());
    }
    data[messages_detail::kToolCalls] = std::move(calls);
    // Absent usage and id are written as null, which `member` reads back as absent.
    data[messages_detail::kUsageMetadata] = ai->usage_metadata.value_or(Json());
    data[messages_detail::kResponseMetadata] = ai->response_metadata;
    data[messages_detail::kId] = ai->id ? Json(*ai->id) : Json();
  } else if (const auto* tool = std::get_if<ToolMessage>(&message)) {
    data[messages_detail::kToolCallId] = tool->tool_call_id;
  }
  return data;
}

Json to_json(const std::vector<BaseMessage>& messages) {
  Json list = Json::array();
  for (const BaseMessage& message : messages) {
    list.push_back(to_json(message));
  }
  return list;
}

BaseMessage message_from_json(const Json& data) {
  if (!data.is_object()) {
    messages_detail::invalid("not a mapping", data);
  }
  // A missing "type" reads as an empty text and ends at the unknown-type error below.
  const std::string type = messages_detail::text_member(data, messages_detail::kType);
  if (type == "system") {
    return SystemMessage{messages_detail::content_member(data)};
  }
  if (type == "human") {
    return HumanMessage{messages_detail::content_member(data)};
  }
  if (type == "ai") {
    return messages_detail::ai_from(data);
  }
  if (type == "tool") {
    return ToolMessage{messages_detail::content_member(data),
                       messages_detail::text_member(data, messages_detail::kToolCallId)};
  }
  messages_detail::invalid("unknown type " + morv_core::py_repr_str(type), data);
}

std::vector<BaseMessage> messages_from_json(const Json& data) {
  if (!data.is_array()) {
    messages_detail::invalid("a message list is not a list", data);
  }
  std::vector<BaseMessage> messages;
  messages.reserve(data.size());
  // One bad entry throws out of the whole call; no partial list is returned.
  for (const Json& entry : data) {
    messages.push_back(message_from_json(entry));
  }
  return messages;
}

std::string content_text(const Json& content) {
  if (content.is_string()) {
    return content.get<std::string>();
  }
  std::string text;
  if (!content.is_array()) {
    return text;
  }
  // Joins without a separator and skips blocks of other types: "a", an image block and a text
  // block "b" give "ab".
  for (const Json& block : content) {
    if (block.is_string()) {
      text += block.get_ref<const std::string&>();
    } else if (block.is_object() &&
               block.value(messages_detail::kType, Json()) == messages_detail::kText &&
               block.value(messages_detail::kText, Json()).is_string()) {
      // `[]` on a const mapping requires the key to exist, which the conditions above have
      // established.
      text += block[messages_detail::kText].get_ref<const std::string&>();
    }
  }
  return text;
}

// An empty mapping does not count as empty here; only null, "" and [] do.
bool content_empty(const Json& content) {
  return content.is_null() ||
         (content.is_string() && content.get_ref<const std::string&>().empty()) ||
         (content.is_array() && content.empty());
}

AIMessageChunk& AIMessageChunk::operator+=(const AIMessageChunk& other) {
  messages_detail::append_content(content, other.content);
  // Complete calls are appended without matching; only the pieces below are joined by index.
  tool_calls.insert(tool_calls.end(), other.tool_calls.begin(), other.tool_calls.end());
  for (const ToolCallChunk& chunk : other.tool_call_chunks) {
    messages_detail::add_tool_call_chunk(tool_call_chunks, chunk);
  }
  if (other.usage_metadata) {
    usage_metadata = usage_metadata
                         ? messages_detail::add_usage(*usage_metadata, *other.usage_metadata)
                         : *other.usage_metadata;
  }
  response_metadata = messages_detail::merge_metadata(response_metadata, other.response_metadata);
  // The first id that is not empty names the whole message.
  if (!id || id->empty()) {
    id = other.id;
  }
  return *this;
}

// `left` is taken by value and changed, so the caller's chunk stays as it was unless it is moved
// in.
AIMessageChunk operator+(AIMessageChunk left, const AIMessageChunk& right) {
  left += right;
  return left;
}

AIMessage AIMessageChunk::to_message() const {
  AIMessage message{.content = content,
                    .tool_calls = tool_calls,
                    .usage_metadata = usage_metadata,
                    .response_metadata = response_metadata,
                    .id = id};
  // Joined pieces follow the calls that were already complete. Their arguments stay JSON text, so
  // {"a":1} remains a string for the reader to parse, while empty arguments become an empty
  // mapping.
  for (const ToolCallChunk& chunk : tool_call_chunks) {
    message.tool_calls.push_back(ToolCall{chunk.id.value_or(""), chunk.name.value_or(""),
                                          chunk.args.empty() ? Json::object() : Json(chunk.args)});
  }
  return message;
}

}  // namespace platform::langchain
