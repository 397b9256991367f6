/*
 * Validates chat messages and converts them and their contents to and from JSON and printed forms.
 * Both create overloads end in the one that takes an enum role, and from_json joins them through
 * the text overload, so all three apply the same checks. The content functions below handle one
 * element each and are called in a loop by the message methods, which keeps content order.
 */
#include "morv_inference/schema/message.hpp"

#include <type_traits>

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kRecord = "Message";

// Merges several lambdas into one visitor. The using declaration brings all their call operators
// into one overload set, so std::visit can choose by the held type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Clang before 17 deduces no template arguments for aggregates on its own.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

Message Message::create(MessageRole role, std::vector<MessageContent> contents, Json metadata) {
  for (const MessageContent& content : contents) {
    // Attachments are the one content kind held by pointer here that can be null; texts and
    // records are held by value and need no such test.
    if (const auto* attachment = std::get_if<AttachmentPtr>(&content); attachment && !*attachment) {
      throw ValidationError(kRecord, "contents", "an attachment content must not be null");
    }
  }
  if (!metadata.is_object()) {
    throw ValidationError(kRecord, "metadata", "input should be a valid dictionary");
  }
  return Message{role, std::move(contents), std::move(metadata)};
}

// Turns the role text into an enum member first, so an unknown role fails before contents or
// metadata are looked at.
Message Message::create(std::string_view role, std::vector<MessageContent> contents,
                        Json metadata) {
  auto member = morv_core::try_parse_enum<MessageRole>(role);
  if (!member) {
    throw ValidationError(
        kRecord, "role",
        "input should be 'system', 'user' or 'assistant', got " + morv_core::py_repr_str(role));
  }
  return create(*member, std::move(contents), std::move(metadata));
}

Message Message::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  const Json& role = fields.required("role");
  // The string test must precede the get below, which would otherwise raise the JSON library's own
  // type error.
  if (!role.is_string())
    fields.fail("role", "input should be a valid string");
  std::vector<MessageContent> contents;
  for (const Json& content : fields.required_list("contents")) {
    contents.push_back(content_from_json(content));
  }
  return create(role.get<std::string>(), std::move(contents), fields.mapping("metadata"));
}

Json Message::to_json() const {
  Json dumped_contents = Json::array();
  for (const MessageContent& content : contents)
    dumped_contents.push_back(content_to_json(content));
  return Json{{"role", morv_core::to_string(role)},
              {"contents", std::move(dumped_contents)},
              {"metadata", metadata}};
}

std::string Message::repr() const {
  std::string listed = "[";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i > 0)
      listed += ", ";
    listed += content_repr(contents[i]);
  }
  listed += "]";
  return standard_form(kRecord, {{"role", morv_core::py_repr(role)},
                                 {"contents", listed},
                                 {"metadata", morv_core::py_repr(metadata)}});
}

std::string content_repr(const MessageContent& content) {
  // The generic lambda serves the tool call, tool result and thinking records. Text and
  // attachments match their exact, non-template lambdas, which win over it.
  return std::visit(Overloaded{
                        [](const std::string& text) { return morv_core::py_repr_str(text); },
                        [](const AttachmentPtr& attachment) {
                          return attachment ? attachment->repr() : std::string("None");
                        },
                        [](const auto& record) { return record.repr(); },
                    },
                    content);
}

Json content_to_json(const MessageContent& content) {
  return std::visit(Overloaded{
                        [](const std::string& text) { return Json(text); },
                        [](const AttachmentPtr& attachment) {
                          return attachment ? attachment->to_json() : Json();
                        },
                        [](const auto& record) { return record.to_json(); },
                    },
                    content);
}

// Objects carry no kind tag that is read here, so the order of the key tests decides.
MessageContent content_from_json(const Json& data) {
  if (data.is_string())
    return data.get<std::string>();
  if (!data.is_object()) {
    throw ValidationError(kRecord, "contents",
                          "each content should be a text, an attachment, a tool call, a tool "
                          "result or a thinking");
  }
  if (is_attachment_json(data))
    return attachment_from_json(data);
  // Comes before the "output" test, so an object with "name", "args" and "output" that is no
  // attachment becomes a tool call. With "name" and "output" but no "args" it becomes a tool
  // result.
  if (data.contains("name") && data.contains("args"))
    return ToolCall::from_json(data);
  if (data.contains("output"))
    return ToolResult::from_json(data);
  return Thinking::from_json(data);
}

}  // namespace morv_inference::schema
