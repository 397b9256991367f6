#include "morv_inference/lm_invoker/internal/anthropic/request_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>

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

bool written_text_only(const std::vector<schema::Message>& messages, std::size_t& text_size) {
  for (const auto& message : messages) {
    for (const auto& content : message.contents) {
      const auto* text = std::get_if<std::string>(&content);
      if (text == nullptr) {
        return false;
      }
      text_size += text->size() + kPartRoom;
    }
  }
  return true;
}

// The message as the tree writes it: its non-empty texts as text parts, and
// no message at all without one, since the service refuses empty content.
bool append_message(std::string& out, const schema::Message& message, bool& first_message) {
  bool opened = false;
  for (const auto& content : message.contents) {
    const auto& text = std::get<std::string>(content);
    if (text.empty()) {
      continue;
    }
    if (!opened) {
      out += first_message ? R"({"role":)" : R"(,{"role":)";
      first_message = false;
      if (!platform::http::append_json_string(out, morv_core::to_string(message.role))) {
        return false;
      }
      out += R"(,"content":[)";
      opened = true;
    } else {
      out += ',';
    }
    out += R"({"type":"text","text":)";
    if (!platform::http::append_json_string(out, text)) {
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

bool append_config(std::string& out, const Json& config, std::vector<std::string>& betas) {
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
    if (!platform::http::append_json_string(out, name)) {
      return false;
    }
    out += ':';
    if (!platform::http::append_compact_json(out, value)) {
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
  if (!config.is_object() || !written_text_only(messages, text_size)) {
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
  if (!append_config(out, config, written.betas)) {
    return std::nullopt;
  }
  if (stream) {
    out += R"(,"stream":true)";
  }
  out += '}';
  return written;
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
