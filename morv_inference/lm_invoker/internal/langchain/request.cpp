/*
 * Builds the request side of a chat call as JSON messages, tools and schemas. format_messages runs
 * the caller's parser over each content, splits the parts into tool results and the rest, and then
 * emits them in an order that depends on whether the message calls tools. The small part builders
 * produce the typed objects that the later steps recognise by their type key.
 */
#include "morv_inference/lm_invoker/internal/langchain/request.hpp"

#include <algorithm>
#include <utility>

#include "morv_inference/lm_invoker/wire/langchain.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::lm_invoker::internal::langchain {

namespace request_detail {

using morv_core::Json;
namespace lc = platform::langchain;
using wire::langchain::InputType;
using wire::langchain::Key;

// The table is built on the first call. MESSAGE_CLASS_MAP holds only this function's address, so
// it needs no run-time initialisation and does not depend on the order in which other globals are
// set up.
const std::map<schema::MessageRole, MessageClass>& message_class_map_table() {
  static const std::map<schema::MessageRole, MessageClass> table = {
      {schema::MessageRole::kSystem,
       [](Json content) -> lc::BaseMessage { return lc::SystemMessage{std::move(content)}; }},
      {schema::MessageRole::kUser,
       [](Json content) -> lc::BaseMessage { return lc::HumanMessage{std::move(content)}; }},
      {schema::MessageRole::kAssistant,
       [](Json content) -> lc::BaseMessage {
         lc::AIMessage message;
         message.content = std::move(content);
         return message;
       }},
  };
  return table;
}

// False for a part that is not an object or has no type, so such parts can be tested without a
// check beforehand.
bool has_type(const Json& part, std::string_view type) {
  if (!part.is_object()) {
    return false;
  }
  auto found = part.find(Key::TYPE);
  return found != part.end() && *found == type;
}

// Missing keys fall back to an empty id, an empty name and empty arguments instead of failing.
lc::ToolCall tool_call_of(const Json& part) {
  return lc::ToolCall{part.value(Key::ID, std::string()), part.value(Key::NAME, std::string()),
                      part.value(Key::ARGS, Json::object())};
}

// The tool messages of a message's tool results, apart from its other parts.
struct SplitParts {
  Json tool_messages = Json::array();
  Json others = Json::array();
  bool has_tool_call = false;
};

// parts[i] must be the parsed form of message.contents[i]: the kind is decided from the original
// content, not from the JSON, so the parser is free in the shape it returns. The relative order
// inside each group is kept.
SplitParts split_parts(const schema::Message& message, std::vector<Json> parts) {
  SplitParts split;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const schema::MessageContent& content = message.contents[i];
    split.has_tool_call = split.has_tool_call || std::holds_alternative<schema::ToolCall>(content);
    (std::holds_alternative<schema::ToolResult>(content) ? split.tool_messages : split.others)
        .push_back(std::move(parts[i]));
  }
  return split;
}

// The text parts as content and the tool-call parts as calls; parts of other
// kinds have no place in an AI message that calls tools.
Json ai_message_of(const Json& parts) {
  // Text, call, text gives a content list of two texts and one tool call; how they were
  // interleaved is lost. Content stays an empty list when there is no text.
  lc::AIMessage ai;
  ai.content = Json::array();
  for (const Json& part : parts) {
    if (has_type(part, InputType::TEXT)) {
      ai.content.push_back(part);
    } else if (has_type(part, InputType::TOOL_CALL)) {
      ai.tool_calls.push_back(tool_call_of(part));
    }
  }
  return lc::to_json(ai);
}

}  // namespace request_detail

using morv_core::Json;
namespace lc = platform::langchain;
using wire::langchain::InputType;
using wire::langchain::Key;

constinit const morv_core::StaticTable<std::map<schema::MessageRole, MessageClass>>
    MESSAGE_CLASS_MAP{&request_detail::message_class_map_table};

Json text_part(const std::string& text) {
  return Json{{Key::TYPE, InputType::TEXT}, {Key::TEXT, text}};
}

Json attachment_part(const schema::attachment::Attachment& attachment) {
  // The attachment travels inside the request as a data URL.
  return Json{{Key::TYPE, InputType::IMAGE_URL},
              {Key::IMAGE_URL, Json{{Key::URL, attachment.to_data_url()}}}};
}

Json tool_call_part(const schema::ToolCall& tool_call) {
  return Json{{Key::TYPE, InputType::TOOL_CALL},
              {Key::ID, tool_call.id},
              {Key::NAME, tool_call.name},
              {Key::ARGS, tool_call.args}};
}

Json tool_message(const schema::ToolResult& tool_result) {
  // The result's id ties the answer to the call it belongs to.
  return lc::to_json(lc::ToolMessage{tool_result.output, tool_result.id});
}

Json format_messages(const std::vector<schema::Message>& messages,
                     const ContentParser& parse_content) {
  Json formatted = Json::array();
  for (const schema::Message& message : messages) {
    // Every content is parsed before the message's shape is looked at, so an
    // unsupported content fails whatever the shape.
    std::vector<Json> parts;
    parts.reserve(message.contents.size());
    for (const schema::MessageContent& content : message.contents) {
      parts.push_back(parse_content(content));
    }
    // The parts are moved from here on, so only `split` may be used afterwards.
    request_detail::SplitParts split = request_detail::split_parts(message, std::move(parts));
    // A message holding result r, text t and call c gives an AI message with t and c, then the
    // tool message for r. The role is not consulted, since only an AI message can carry calls.
    if (split.has_tool_call) {
      formatted.push_back(request_detail::ai_message_of(split.others));
      formatted.insert(formatted.end(), split.tool_messages.begin(), split.tool_messages.end());
      continue;
    }
    // Without calls the results go first: a user message of text t and result r gives the tool
    // message for r, then a human message with t.
    formatted.insert(formatted.end(), split.tool_messages.begin(), split.tool_messages.end());
    // A message of results alone, or one without contents, adds no message of its role.
    if (!split.others.empty()) {
      formatted.push_back(
          lc::to_json(MESSAGE_CLASS_MAP->at(message.role)(std::move(split.others))));
    }
  }
  return formatted;
}

lc::Tool format_tool(const morv_core::Tool& tool) {
  // A tool without a description is given an empty one.
  return lc::Tool{.name = tool.name(),
                  .description = tool.description().value_or(""),
                  .args_schema = tool.input_schema(),
                  .func = tool.func()};
}

Json structured_output_schema(const schema::ResponseSchema& response_schema) {
  if (const auto* record =
          std::get_if<std::shared_ptr<const schema::RecordClass>>(&response_schema)) {
    // A null class pointer gives null JSON instead of being dereferenced.
    return *record ? (*record)->json_schema() : Json();
  }
  return std::get<Json>(response_schema);
}

}  // namespace morv_inference::lm_invoker::internal::langchain
