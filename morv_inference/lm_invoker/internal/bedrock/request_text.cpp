/*
 * Writes the JSON body of an all-text Converse call by appending to one string, without building a
 * tree. Messages go first, then the configuration's members in their own order. Any input it
 * cannot write ends the attempt with an empty optional, and the partly written body is dropped
 * with it.
 */
#include "morv_inference/lm_invoker/internal/bedrock/request_text.hpp"

#include <variant>

#include "morv_core/string_enum.hpp"
#include "platform/http/request.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

namespace {

// `wire_message` of the message's text blocks. False for a message with
// anything but text, or text the dump refuses.
bool append_converse_text_message(std::string& out, const schema::Message& message) {
  // The role is copied between the quotes unescaped, which relies on role names holding no
  // character that JSON escapes.
  out += R"({"role":")";
  out += morv_core::to_string(message.role);
  out += R"(","content":[)";
  bool first = true;
  for (const schema::MessageContent& content : message.contents) {
    const auto* text = std::get_if<std::string>(&content);
    if (text == nullptr)
      return false;
    if (!first)
      out += ',';
    first = false;
    out += R"({"text":)";
    // On failure `out` keeps what was already appended, so the caller must discard it.
    if (!platform::http::append_json_string(out, *text))
      return false;
    out += '}';
  }
  out += "]}";
  return true;
}

}  // namespace

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const morv_core::Json& config) {
  if (!config.is_object() || config.contains("modelId") || config.contains("messages"))
    return std::nullopt;
  WrittenRequest written{std::string(model), std::string()};
  std::string& body = written.body;
  body.reserve(256);
  body += R"({"messages":[)";
  bool first = true;
  for (const schema::Message& message : messages) {
    if (!first)
      body += ',';
    first = false;
    if (!append_converse_text_message(body, message))
      return std::nullopt;
  }
  body += ']';
  for (const auto& [name, value] : config.get_ref<const morv_core::Json::object_t&>()) {
    // "messages" has always been written by now, even as an empty list, so each member takes a
    // leading comma unconditionally.
    body += ',';
    if (!platform::http::append_json_member(body, name, value))
      return std::nullopt;
  }
  body += '}';
  return written;
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
