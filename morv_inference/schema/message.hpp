// One chat message: a role, ordered contents and free metadata.
//
// Build messages with the role factories, which take one content or a list:
//
//   auto question = Message::user("What is in this picture?");
//   auto turn = Message::assistant({thinking, tool_call});
//
// A lone content becomes a one-element list; a list (a vector or a brace list,
// `Message::user({"a", image})`) is taken as it is, never wrapped. Contents are not copied deeply:
// an attachment is the very shared record that was given. The factories are templates over the
// record class, so a class derived from `Message` gets its own type back.
#pragma once

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

struct Message {
  MessageRole role = MessageRole::kUser;
  std::vector<MessageContent> contents;
  morv_core::Json metadata = morv_core::Json::object();

  // Throws `ValidationError` for a null attachment among the contents or
  // metadata that is not a JSON object.
  static Message create(MessageRole role, std::vector<MessageContent> contents,
                        morv_core::Json metadata = morv_core::Json::object());
  // `role` is a value ("user"); a member name ("USER") or other text is rejected.
  static Message create(std::string_view role, std::vector<MessageContent> contents,
                        morv_core::Json metadata = morv_core::Json::object());
  static Message from_json(const morv_core::Json& data);

  // A brace list is a list of contents: `system({"a"})`, `system({})`.
  template <class T = Message>
  static T system(std::initializer_list<MessageContent> contents,
                  std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kSystem, std::vector<MessageContent>(contents),
                             std::move(metadata));
  }
  template <class T = Message>
  static T system(std::vector<MessageContent> contents,
                  std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kSystem, std::move(contents), std::move(metadata));
  }
  template <class T = Message>
  static T system(MessageContent content, std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kSystem, {std::move(content)}, std::move(metadata));
  }
  // A brace list is a list of contents: `user({"a"})`, `user({})`.
  template <class T = Message>
  static T user(std::initializer_list<MessageContent> contents,
                std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kUser, std::vector<MessageContent>(contents),
                             std::move(metadata));
  }
  template <class T = Message>
  static T user(std::vector<MessageContent> contents,
                std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kUser, std::move(contents), std::move(metadata));
  }
  template <class T = Message>
  static T user(MessageContent content, std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kUser, {std::move(content)}, std::move(metadata));
  }
  // A brace list is a list of contents: `assistant({"a"})`, `assistant({})`.
  template <class T = Message>
  static T assistant(std::initializer_list<MessageContent> contents,
                     std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kAssistant, std::vector<MessageContent>(contents),
                             std::move(metadata));
  }
  template <class T = Message>
  static T assistant(std::vector<MessageContent> contents,
                     std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kAssistant, std::move(contents), std::move(metadata));
  }
  template <class T = Message>
  static T assistant(MessageContent content,
                     std::optional<morv_core::Json> metadata = std::nullopt) {
    return create_message<T>(MessageRole::kAssistant, {std::move(content)}, std::move(metadata));
  }

  morv_core::Json to_json() const;
  // "Message(role=<MessageRole.USER: 'user'>, contents=['Hi'], metadata={})".
  std::string repr() const;

  // Field by field; attachments compare by identity.
  friend bool operator==(const Message&, const Message&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Message& message) {
    return out << message.repr();
  }

 protected:
  // Behind the three factories: absent or empty metadata becomes a new empty
  // mapping, then the record is built and validated.
  template <class T>
  static T create_message(MessageRole role, std::vector<MessageContent> contents,
                          std::optional<morv_core::Json> metadata) {
    morv_core::Json held =
        metadata && !metadata->empty() ? std::move(*metadata) : morv_core::Json::object();
    T message{};
    static_cast<Message&>(message) = create(role, std::move(contents), std::move(held));
    return message;
  }
};

// The representation of one content inside a printed form: quoted text, or
// the record's own printed form.
std::string content_repr(const MessageContent& content);
// Text as a JSON string, records as their dumps.
morv_core::Json content_to_json(const MessageContent& content);
// A JSON string is text; an object is told apart by its keys: an attachment
// dump (see `is_attachment_json`) makes an attachment, "name" and "args" a tool call, "output" a
// tool result, anything else thinking. Throws `ValidationError` for other kinds.
MessageContent content_from_json(const morv_core::Json& data);

}  // namespace morv_inference::schema
