// The message types a LangChain chat model reads and answers with.
//
// A conversation is a list of `BaseMessage`: system, human, AI and tool
// messages. A content is a text or a list of content blocks (mappings with a
// "type": {"type": "text", "text": ...}, {"type": "image_url", ...}). An AI
// message may carry tool calls, token usage and response metadata; a tool
// message answers one tool call by its id.
//
//   std::vector<BaseMessage> messages = {
//       SystemMessage{Json::array({{{"type", "text"}, {"text", "Be brief."}}})},
//       HumanMessage{"Hi"}};
//   AIMessage answer;
//   answer.content = "Hello";
//   answer.usage_metadata = Json{{"input_tokens", 12}, {"output_tokens", 2}};
//
// A streamed answer arrives as `AIMessageChunk`s that add up with `+`: texts
// join, tool-call fragments with the same index join into one call, token
// counts sum, response metadata merges (a later value wins). `to_message()`
// turns the sum into the `AIMessage` a standard call would have answered; the
// arguments of a call assembled from fragments stay the text that arrived, so
// that a reader decodes (and reports) them once.
//
// Every message has a JSON form (`to_json`, `message_from_json`), in which
// the library hands a message list through its formatting step:
//   {"type": "system" | "human" | "ai" | "tool", "content": ..., "tool_calls": [...],
//    "usage_metadata": {...}, "response_metadata": {...}, "id": ..., "tool_call_id": ...}
// `message_from_json` throws morv_core::ValueError for a form it cannot read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::langchain {

// A tool call as a model asks for it. `args` is a mapping, or the JSON text
// of one when the model delivered text.
struct ToolCall {
  std::string id;
  std::string name;
  morv_core::Json args = morv_core::Json::object();

  // {"type": "tool_call", "id": ..., "name": ..., "args": ...}
  morv_core::Json to_json() const;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// One streamed fragment of a tool call; fragments with the same `index` join.
struct ToolCallChunk {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string args;
  std::optional<int> index;

  friend bool operator==(const ToolCallChunk&, const ToolCallChunk&) = default;
};

struct SystemMessage {
  morv_core::Json content = morv_core::Json::array();
};

struct HumanMessage {
  morv_core::Json content = morv_core::Json::array();
};

struct AIMessage {
  morv_core::Json content = "";
  std::vector<ToolCall> tool_calls;
  // "input_tokens", "output_tokens", "total_tokens", "input_token_details"
  // {"cache_read", "cache_creation"}, "output_token_details" {"reasoning"}.
  std::optional<morv_core::Json> usage_metadata;
  // Provider details, "finish_reason" among them.
  morv_core::Json response_metadata = morv_core::Json::object();
  std::optional<std::string> id;
};

struct ToolMessage {
  morv_core::Json content = "";
  std::string tool_call_id;
};

using BaseMessage = std::variant<SystemMessage, HumanMessage, AIMessage, ToolMessage>;

// "system", "human", "ai" or "tool".
std::string_view message_type(const BaseMessage& message);
const morv_core::Json& message_content(const BaseMessage& message);

morv_core::Json to_json(const BaseMessage& message);
morv_core::Json to_json(const std::vector<BaseMessage>& messages);
BaseMessage message_from_json(const morv_core::Json& data);
// ValueError unless `data` is a list of message forms.
std::vector<BaseMessage> messages_from_json(const morv_core::Json& data);

// The text of a content: a text as it is; of a list, its texts and the
// "text" of its text blocks, joined. Other blocks carry no text.
std::string content_text(const morv_core::Json& content);
// True for an absent content, an empty text and an empty list.
bool content_empty(const morv_core::Json& content);

struct AIMessageChunk {
  morv_core::Json content = "";
  // Calls that a model delivers whole in one chunk.
  std::vector<ToolCall> tool_calls;
  std::vector<ToolCallChunk> tool_call_chunks;
  std::optional<morv_core::Json> usage_metadata;
  morv_core::Json response_metadata = morv_core::Json::object();
  std::optional<std::string> id;

  AIMessageChunk& operator+=(const AIMessageChunk& other);
  // The whole calls first, then one call per joined fragment (arguments as
  // their text; no text at all reads as an empty mapping).
  AIMessage to_message() const;
};

AIMessageChunk operator+(AIMessageChunk left, const AIMessageChunk& right);

}  // namespace platform::langchain
