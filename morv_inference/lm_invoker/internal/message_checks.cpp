/*
 * Checks a conversation and a response schema before a request is formatted, and throws
 * `ValueError` at the first problem. Control narrows step by step: the list, each message, each
 * content, then the content's role and, for attachments, its type. The outer checks rule out empty
 * lists and malformed system messages, so the inner ones look at a single content. Which
 * attachments pass depends on the invoker's own capability sets, which are compared by kind name.
 * The helpers in `internal` derive that name and print values for the error texts.
 */
#include "morv_inference/lm_invoker/internal/message_checks.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_check.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::lm_invoker {

namespace internal {

using morv_core::to_string;
using schema::AttachmentType;

// Joins the printed messages with ", " inside brackets; an empty list prints as "[]".
std::string messages_repr(const std::vector<schema::Message>& messages) {
  std::string text = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    text += (i == 0 ? "" : ", ") + messages[i].repr();
  }
  return text + "]";
}

std::string contents_repr(const std::vector<schema::MessageContent>& contents) {
  std::string text = "[";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    text += (i == 0 ? "" : ", ") + schema::content_repr(contents[i]);
  }
  return text + "]";
}

// Requires exactly one slash: "a/b/c" raises the second error. Nothing is asked of the part after
// it, so "image/" still gives "image".
std::string attachment_kind(std::string_view mime_type) {
  const std::size_t slash = mime_type.find('/');
  if (slash == std::string_view::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  if (mime_type.find('/', slash + 1) != std::string_view::npos) {
    throw morv_core::ValueError("too many values to unpack (expected 2)");
  }
  const std::string major(mime_type.substr(0, slash));
  // Majors listed as documents share one kind name; others stand for themselves, even when no
  // attachment type has that name.
  return DOCUMENT_MIME_TYPES->count(major) ? std::string(to_string(AttachmentType::kDocument))
                                           : major;
}

std::string supported_list(const std::set<AttachmentType>& supported) {
  if (supported.empty()) {
    return "None";
  }
  std::string text;
  // The set is sorted by enum value, so the list has the same order in every error text.
  for (AttachmentType type : supported) {
    text += (text.empty() ? "" : ", ") + std::string(to_string(type));
  }
  return text;
}

// Compares texts rather than enum values because a kind may be a MIME major that is no attachment
// type at all; such a kind simply matches nothing.
bool is_supported(const std::set<AttachmentType>& supported, std::string_view kind) {
  for (AttachmentType type : supported) {
    if (to_string(type) == kind) {
      return true;
    }
  }
  return false;
}

}  // namespace internal

using morv_core::Json;
using morv_core::py_repr_str;
using morv_core::to_string;
using schema::Message;
using schema::MessageContent;
using schema::MessageRole;

// Gives the one role allowed for each of these content kinds. The vector is never deleted, so it
// stays usable while other static objects are being destroyed. A new kind needs a row here, since
// `_validate_message_content` checks no role for a kind it doesn't find.
const std::vector<ContentRole>& CONTENT_ROLES = *new std::vector<ContentRole>{
    {ContentKind::kThinking, "Thinking", MessageRole::kAssistant},
    {ContentKind::kToolCall, "ToolCall", MessageRole::kAssistant},
    {ContentKind::kToolResult, "ToolResult", MessageRole::kUser},
};

// No schema is valid. A JSON schema goes to the overload below, while a record class only has to
// be a non-null pointer.
void BaseLMInvoker::_validate_response_schema(const std::optional<schema::ResponseSchema>& schema) {
  if (!schema) {
    return;
  }
  if (const auto* mapping = std::get_if<Json>(&*schema)) {
    _validate_response_schema(*mapping);
    return;
  }
  if (!std::get<std::shared_ptr<const schema::RecordClass>>(*schema)) {
    throw morv_core::ValueError(
        "The response schema must be either a valid JSON schema or a valid record class.");
  }
}

void BaseLMInvoker::_validate_response_schema(const Json& schema) {
  if (!schema.is_object()) {
    throw morv_core::ValueError(
        "The response schema must be either a valid JSON schema or a valid record class.");
  }
  // The check returns a description of the problem, or nothing when the schema is acceptable.
  if (std::optional<std::string> problem = internal::check_schema(schema)) {
    throw morv_core::ValueError("Invalid response schema: " + *problem);
  }
}

// Messages are checked in order, so the error describes the earliest bad one.
void BaseLMInvoker::_validate_messages(const std::vector<Message>& messages) const {
  if (messages.empty()) {
    throw morv_core::ValueError("Messages cannot be empty. Invalid messages: " +
                                internal::messages_repr(messages));
  }
  for (const Message& message : messages) {
    _validate_message(message);
  }
}

void BaseLMInvoker::_validate_message(const Message& message) const {
  if (message.contents.empty()) {
    throw morv_core::ValueError("Message contents cannot be empty. Invalid message: " +
                                message.repr());
  }
  // `_get_system_message` reads only the first content of a system message, so a second text would
  // be lost if it were let through. Two strings fail here, as does a single attachment.
  if (message.role == MessageRole::kSystem &&
      (message.contents.size() != 1 || !std::holds_alternative<std::string>(message.contents[0]))) {
    throw morv_core::ValueError("System message must be a single string. Invalid system message: " +
                                internal::contents_repr(message.contents));
  }
  for (const MessageContent& content : message.contents) {
    _validate_message_content(message.role, content);
  }
}

void BaseLMInvoker::_validate_message_content(MessageRole role,
                                              const MessageContent& content) const {
  // Text needs no role check; the stricter rule for system messages was applied by the caller.
  if (std::holds_alternative<std::string>(content)) {
    return;
  }
  if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
    // A null pointer is reported as Python would report None, and must be caught before the
    // dereference below.
    if (!*attachment) {
      throw morv_core::ValueError("Unsupported message content type: 'NoneType'.");
    }
    // Users may send attachments in any case, assistants only when the invoker supports it. The
    // role is checked before the type, so a misplaced attachment is reported for its role.
    std::set<MessageRole> allowed = {MessageRole::kUser};
    if (_supports_assistant_attachments()) {
      allowed.insert(MessageRole::kAssistant);
    }
    _validate_content_role(role, "Attachment", allowed);
    _validate_attachment(**attachment);
    return;
  }
  // Texts and attachments have returned by now, so whatever is neither thinking nor a tool call is
  // taken as a tool result.
  const ContentKind kind =
      std::holds_alternative<schema::Thinking>(content)   ? ContentKind::kThinking
      : std::holds_alternative<schema::ToolCall>(content) ? ContentKind::kToolCall
                                                          : ContentKind::kToolResult;
  for (const ContentRole& entry : CONTENT_ROLES) {
    if (entry.kind == kind) {
      _validate_content_role(role, entry.name, {entry.role});
      return;
    }
  }
}

void BaseLMInvoker::_validate_content_role(MessageRole role, std::string_view content_type,
                                           const std::set<MessageRole>& allowed_roles) {
  if (allowed_roles.count(role)) {
    return;
  }
  throw morv_core::ValueError(py_repr_str(content_type) + " is not supported in " +
                              py_repr_str(to_string(role)) + " messages.");
}

void BaseLMInvoker::_validate_attachment(const schema::attachment::Attachment& content) const {
  // An uploaded attachment is judged by its provider alone: it must be the invoker's own, and the
  // MIME type isn't looked at.
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&content)) {
    if (uploaded->provider != model_provider()) {
      throw morv_core::ValueError("Uploaded attachment with provider type " +
                                  py_repr_str(uploaded->provider) + " is not supported by " +
                                  py_repr_str(class_name()) + ".");
    }
    return;
  }
  // A MIME type without exactly one slash raises here, before any capability set is consulted.
  const std::string kind = internal::attachment_kind(content.mime_type);
  // Attachments given by URL have their own capability set, so a kind accepted as data may still
  // be refused as a URL.
  if (dynamic_cast<const schema::attachment::URLAttachment*>(&content)) {
    if (!internal::is_supported(_supported_url_attachments(), kind)) {
      throw morv_core::ValueError(
          "Unsupported URL attachment type: " + kind +
          ". Supported types: " + internal::supported_list(_supported_url_attachments()) + ".");
    }
    return;
  }
  if (!internal::is_supported(_supported_attachments(), kind)) {
    throw morv_core::ValueError("Unsupported attachment type: " + kind + ". Supported types: " +
                                internal::supported_list(_supported_attachments()) + ".");
  }
}
}  // namespace morv_inference::lm_invoker
