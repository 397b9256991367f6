/*
 * Writes the body of a text-only chat straight into one string, without first building a JSON tree
 * of the messages. `write_request` checks up front that the contents and the configuration fit
 * this path, then appends the members in order: model, messages, stream, configuration. An empty
 * result means the body could not be written this way, and whatever was appended so far is
 * discarded. The layout has to stay in step with what `format_messages` and `build_arguments`
 * produce for the same input.
 */
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request_text.hpp"

#include <algorithm>
#include <variant>

#include "morv_inference/lm_invoker/wire/openai_chat_completions.hpp"
#include "platform/http/request.hpp"
#include "platform/openai/chat_completions.hpp"

namespace morv_inference::lm_invoker::internal::openai_chat_completions {

using morv_core::Json;
using platform::http::append_json_member;
using platform::http::append_json_string;
using schema::Message;
using schema::MessageRole;
using wire::openai_chat_completions::InputType;
using wire::openai_chat_completions::Key;

namespace {

// Names are the API's own ASCII words, which always write.
void append_chat_member_name(std::string& out, std::string_view name) {
  append_json_string(out, name);
  out += ':';
}

// The helpers below call `std::get<std::string>` on every content, which throws for any other
// kind, so this must hold before they run. A message without contents passes.
bool chat_text_only(const Message& message) {
  return std::all_of(message.contents.begin(), message.contents.end(), [](const auto& content) {
    return std::holds_alternative<std::string>(content);
  });
}

// An assistant turn's texts travel as one text: the non-empty ones, joined
// by a newline.
bool append_chat_assistant_text(std::string& out, const Message& message) {
  // The first pass only counts the non-empty texts and remembers the last one. With none or one,
  // the text is written directly and no joined copy is built; none gives an empty string.
  const std::string* only = nullptr;
  std::size_t pieces = 0;
  for (const auto& content : message.contents) {
    const auto& text = std::get<std::string>(content);
    if (!text.empty()) {
      only = &text;
      ++pieces;
    }
  }
  if (pieces <= 1) {
    return append_json_string(out, only != nullptr ? std::string_view(*only) : std::string_view());
  }
  std::string joined;
  for (const auto& content : message.contents) {
    const auto& text = std::get<std::string>(content);
    if (text.empty()) {
      continue;
    }
    // Only non-empty pieces get here, so an empty `joined` means that this is the first. "a", ""
    // and "b" give "a\nb", as `joined` does in the tree's path.
    if (!joined.empty()) {
      joined += '\n';
    }
    joined += text;
  }
  return append_json_string(out, joined);
}

// On false, `out` is left with a half-written object, so the caller has to give up the whole
// string. An assistant's content is a plain string, any other role's a list of text parts.
bool append_chat_message(std::string& out, const Message& message) {
  out += '{';
  append_chat_member_name(out, Key::ROLE);
  append_json_string(out, morv_core::to_string(message.role));
  out += ',';
  append_chat_member_name(out, Key::CONTENT);
  if (message.role == MessageRole::kAssistant) {
    if (!append_chat_assistant_text(out, message)) {
      return false;
    }
    out += '}';
    return true;
  }
  out += '[';
  bool first = true;
  for (const auto& content : message.contents) {
    if (!first) {
      out += ',';
    }
    first = false;
    out += '{';
    append_chat_member_name(out, Key::TYPE);
    append_json_string(out, InputType::TEXT);
    out += ',';
    append_chat_member_name(out, Key::TEXT);
    if (!append_json_string(out, std::get<std::string>(content))) {
      return false;
    }
    out += '}';
  }
  out += "]}";
  return true;
}

// What the arguments' checks would refuse or move out of the body: the
// tree's path raises or merges those as it does.
bool chat_config_writable(const Json::object_t& config) {
  return std::all_of(config.begin(), config.end(), [](const auto& entry) {
    const std::string& name = entry.first;
    // `write_request` writes these three members itself, so an entry of the same name would put a
    // duplicate key into the body.
    return name != "model" && name != "messages" && name != "stream" &&
           platform::openai::is_chat_body_argument(name);
  });
}

// An estimate for reserving only: escaping can make a text longer, and the string then simply
// grows. "Hello" counts as 5 + 32 = 37.
std::size_t chat_text_size(const std::vector<Message>& messages) {
  std::size_t size = 0;
  for (const auto& message : messages) {
    for (const auto& content : message.contents) {
      // The text and the part around it.
      size += std::get<std::string>(content).size() + 32;
    }
  }
  return size;
}

}  // namespace

std::optional<std::string> write_request(std::string_view model,
                                         const std::vector<Message>& messages, const Json& config,
                                         bool stream) {
  // Both tests come before anything that relies on them: reading the entries needs an object, and
  // sizing and writing need text contents.
  if (!config.is_object() || !std::all_of(messages.begin(), messages.end(), chat_text_only)) {
    return std::nullopt;
  }
  const auto& entries = config.get_ref<const Json::object_t&>();
  if (!chat_config_writable(entries)) {
    return std::nullopt;
  }
  std::string out;
  // For a model name of 6 bytes, one message "Hello" and no configuration this reserves 128 + 6 +
  // 37 + 32 = 203 bytes.
  out.reserve(128 + model.size() + chat_text_size(messages) + 32 * messages.size() +
              64 * entries.size());
  out += R"({"model":)";
  if (!append_json_string(out, model)) {
    return std::nullopt;
  }
  out += R"(,"messages":[)";
  bool first = true;
  for (const auto& message : messages) {
    // A user or system message without contents has no parts to send.
    if (message.contents.empty() && message.role != MessageRole::kAssistant) {
      continue;
    }
    if (!first) {
      out += ',';
    }
    // Cleared only once a message is really written, so a skipped first message leaves no stray
    // comma.
    first = false;
    if (!append_chat_message(out, message)) {
      return std::nullopt;
    }
  }
  out += R"(],"stream":)";
  out += stream ? "true" : "false";
  // Tells whether the loop met the caller's own stream options. If it did not, a streamed call
  // gets them appended after the loop, so the key is written once either way.
  bool asked_for_usage = false;
  for (const auto& [name, value] : entries) {
    out += ',';
    if (stream && name == Key::STREAM_OPTIONS) {
      // The caller's options keep their place, asking for usage as well.
      Json options = value.is_object() ? value : Json::object();
      // Set on a copy, since `config` is the caller's. Options that are not an object are replaced
      // by a fresh one. Without streaming, the entry goes out unchanged through the other branch.
      options[Key::INCLUDE_USAGE] = true;
      asked_for_usage = true;
      if (!append_json_member(out, name, options)) {
        return std::nullopt;
      }
    } else if (!append_json_member(out, name, value)) {
      return std::nullopt;
    }
  }
  if (stream && !asked_for_usage) {
    out += ',';
    append_chat_member_name(out, Key::STREAM_OPTIONS);
    out += '{';
    append_chat_member_name(out, Key::INCLUDE_USAGE);
    out += "true}";
  }
  out += '}';
  return out;
}

}  // namespace morv_inference::lm_invoker::internal::openai_chat_completions
