#include "morv_inference/lm_invoker/internal/anthropic/request_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "platform/http/request.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

namespace {

using morv_core::Json;
namespace wa = wire::anthropic;

// Members the client would take out of the parameters, "betas" aside, and
// members the tree refuses beside its own: left to the tree.
constexpr std::array<std::string_view, 7> kLeftToTheTree = {
    wa::Field::MODEL,     wa::Field::MESSAGES, "stream",        wa::Key::EXTRA_HEADERS,
    wa::Key::EXTRA_QUERY, wa::Key::EXTRA_BODY, wa::Key::TIMEOUT};

// Room for the fixed members and the JSON around each part.
constexpr std::size_t kRequestRoom = 256;
constexpr std::size_t kPartRoom = 48;

// Attachments are left to the tree; every other content is written here.
bool writes_contents(const std::vector<schema::Message>& messages, std::size_t& text_size) {
  for (const auto& message : messages) {
    for (const auto& content : message.contents) {
      if (std::holds_alternative<schema::AttachmentPtr>(content)) {
        return false;
      }
      if (const auto* text = std::get_if<std::string>(&content)) {
        text_size += text->size();
      }
      text_size += kPartRoom;
    }
  }
  return true;
}

bool append_text_member(std::string& out, std::string_view separator_and_name,
                        std::string_view text) {
  out += separator_and_name;
  return platform::http::append_json_string(out, text);
}

// The tree leaves out an empty text and reasoning the service could not
// verify (another provider's, or one without its signature or data).
bool kept_part(const schema::MessageContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    return !text->empty();
  }
  if (const auto* thinking = std::get_if<schema::Thinking>(&content)) {
    return !thinking->data.empty() && (thinking->type == wa::OutputType::THINKING ||
                                       thinking->type == wa::OutputType::REDACTED_THINKING);
  }
  return true;
}

// A kept part as the tree writes it, less its closing brace.
struct PartWriter {
  std::string& out;

  bool operator()(const std::string& text) const {
    return append_text_member(out, R"({"type":"text","text":)", text);
  }
  bool operator()(const schema::ToolCall& call) const {
    if (!append_text_member(out, R"({"type":"tool_use","id":)", call.id) ||
        !append_text_member(out, R"(,"name":)", call.name)) {
      return false;
    }
    out += R"(,"input":)";
    return platform::http::append_compact_json(out, call.args);
  }
  bool operator()(const schema::ToolResult& result) const {
    return append_text_member(out, R"({"type":"tool_result","tool_use_id":)", result.id) &&
           append_text_member(out, R"(,"content":)", result.output);
  }
  bool operator()(const schema::Thinking& thinking) const {
    if (thinking.type == wa::OutputType::THINKING) {
      return append_text_member(out, R"({"type":"thinking","thinking":)", thinking.thinking) &&
             append_text_member(out, R"(,"signature":)", thinking.data);
    }
    return append_text_member(out, R"({"type":"redacted_thinking","data":)", thinking.data);
  }
  bool operator()(const schema::AttachmentPtr& /*attachment*/) const { return false; }
};

// The message as the tree writes it: its kept parts, and no message at all
// without one, since the service refuses empty content.
bool append_message(std::string& out, const schema::Message& message, bool& first_message) {
  bool opened = false;
  for (const auto& content : message.contents) {
    if (!kept_part(content)) {
      continue;
    }
    if (opened) {
      out += ',';
    } else {
      out += first_message ? R"({"role":)" : R"(,{"role":)";
      first_message = false;
      if (!platform::http::append_json_string(out, morv_core::to_string(message.role))) {
        return false;
      }
      out += R"(,"content":[)";
      opened = true;
    }
    if (!std::visit(PartWriter{out}, content)) {
      return false;
    }
    out += '}';
  }
  if (opened) {
    out += "]}";
  }
  return true;
}

// "betas" as the client takes them: null for none, else a list of texts.
bool take_betas(const Json& value, std::vector<std::string>& betas) {
  if (value.is_null()) {
    return true;
  }
  if (!value.is_array() ||
      !std::all_of(value.begin(), value.end(), [](const Json& beta) { return beta.is_string(); })) {
    return false;
  }
  betas.reserve(value.size());
  for (const auto& beta : value) {
    betas.push_back(beta.get<std::string>());
  }
  return true;
}

bool append_config_members(std::string& out, const Json& config, std::vector<std::string>& betas) {
  for (const auto& [name, value] : config.get_ref<const Json::object_t&>()) {
    if (name == wa::Key::BETAS) {
      if (!take_betas(value, betas)) {
        return false;
      }
      continue;
    }
    if (std::find(kLeftToTheTree.begin(), kLeftToTheTree.end(), name) != kLeftToTheTree.end()) {
      return false;
    }
    out += ',';
    if (!platform::http::append_json_member(out, name, value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

platform::anthropic::RequestOptions WrittenRequest::options() && {
  platform::anthropic::RequestOptions options;
  options.betas = std::move(betas);
  return options;
}

std::optional<WrittenRequest> write_request(std::string_view model,
                                            const std::vector<schema::Message>& messages,
                                            const Json& config, bool stream) {
  std::size_t text_size = 0;
  if (!config.is_object() || !writes_contents(messages, text_size)) {
    return std::nullopt;
  }
  WrittenRequest written;
  std::string& out = written.body;
  out.reserve(kRequestRoom + model.size() + text_size);
  out += R"({"model":)";
  if (!platform::http::append_json_string(out, model)) {
    return std::nullopt;
  }
  out += R"(,"messages":[)";
  bool first_message = true;
  for (const auto& message : messages) {
    if (!append_message(out, message, first_message)) {
      return std::nullopt;
    }
  }
  out += ']';
  if (!append_config_members(out, config, written.betas)) {
    return std::nullopt;
  }
  if (stream) {
    out += R"(,"stream":true)";
  }
  out += '}';
  return written;
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
