#include "morv_inference/lm_invoker/internal/google/request_text.hpp"

#include <variant>

#include "platform/google_genai/models.hpp"
#include "platform/http/request.hpp"

namespace morv_inference::lm_invoker::internal::google {

namespace {

// One message as `wire_content` makes it from its text parts: the empty ones
// left out, and the message with them when none is left. False for a
// message with anything but text, or text the dump refuses.
bool append_google_text_content(std::string& out, const schema::Message& message, bool& first) {
  bool opened = false;
  for (const schema::MessageContent& content : message.contents) {
    const auto* text = std::get_if<std::string>(&content);
    if (text == nullptr)
      return false;
    if (text->empty())
      continue;
    if (!opened) {
      if (!first)
        out += ',';
      first = false;
      out += message.role == schema::MessageRole::kUser ? R"({"role":"user","parts":[)"
                                                        : R"({"role":"model","parts":[)";
      opened = true;
    } else {
      out += ',';
    }
    out += R"({"text":)";
    if (!platform::http::append_json_string(out, *text))
      return false;
    out += '}';
  }
  if (opened)
    out += "]}";
  return true;
}

}  // namespace

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const morv_core::Json& config) {
  WrittenRequest written{std::string(model), std::string()};
  std::string& body = written.body;
  body.reserve(256);
  body += R"({"contents":[)";
  bool first = true;
  for (const schema::Message& message : messages) {
    if (!append_google_text_content(body, message, first))
      return std::nullopt;
  }
  body += ']';
  if (!platform::google_genai::append_generate_content_config(body, config))
    return std::nullopt;
  return written;
}

}  // namespace morv_inference::lm_invoker::internal::google
