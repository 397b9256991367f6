#include "platform/aws/converse_delta.hpp"

#include <simdjson.h>

#include <optional>

#include "platform/aws/event_stream.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/ondemand_reader.hpp"

namespace platform::aws {

namespace {

[[noreturn]] void malformed_delta(std::string_view what) {
  throw http::transport_error(http::class_path::kRemoteProtocolError,
                              "Malformed contentBlockDelta event: " + std::string(what) + ".");
}

std::string_view text_of(simdjson::ondemand::value value, std::string_view what) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS)
    malformed_delta(what);
  return text;
}

// A repeated "toolUse" counts by its last value, so its input is looked
// for once the delta is read.
std::optional<std::string_view> tool_input_of(simdjson::ondemand::value value) {
  simdjson::ondemand::object tool_use;
  if (value.get_object().get(tool_use) != simdjson::SUCCESS)
    malformed_delta("its \"toolUse\" is not an object");
  std::optional<std::string_view> input;
  for (auto member : tool_use) {
    if (key_index<"input">(member) == 0)
      input = text_of(member.value(), "its tool input is not text");
  }
  return input;
}

// The delta, and whether it has a "toolUse" (whose input may be missing).
ConverseDelta delta_of(simdjson::ondemand::value value, bool& has_tool_use) {
  simdjson::ondemand::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed_delta("its \"delta\" is not an object");
  ConverseDelta delta;
  has_tool_use = false;
  for (auto member : object) {
    const std::size_t index = key_index<"text", "toolUse">(member);
    if (index == 0) {
      delta.text = text_of(member.value(), "its text is not text");
    } else if (index == 1) {
      delta.tool_input = tool_input_of(member.value());
      has_tool_use = true;
    }
  }
  return delta;
}

}  // namespace

struct ConverseDeltaReader::Impl {
  simdjson::ondemand::parser parser;
  std::string buffer;
};

ConverseDeltaReader::ConverseDeltaReader() : impl_(std::make_unique<Impl>()) {}
ConverseDeltaReader::~ConverseDeltaReader() = default;

static_assert(EventStreamDecoder::kViewPadding >= kJsonPadding);

ConverseDelta ConverseDeltaReader::read(std::string_view payload) {
  assign_padded(impl_->buffer, payload);
  return read_in_place(impl_->buffer);
}

ConverseDelta ConverseDeltaReader::read_in_place(std::string_view payload) {
  std::optional<ConverseDelta> delta;
  bool has_tool_use = false;
  try {
    simdjson::ondemand::document document = iterate_in_place(impl_->parser, payload);
    simdjson::ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS)
      malformed_delta("the payload is not an object");
    for (auto member : object) {
      if (key_index<"delta">(member) == 0)
        delta = delta_of(member.value(), has_tool_use);
    }
  } catch (const simdjson::simdjson_error& error) {
    malformed_delta(std::string("the payload is not JSON (") + error.what() + ")");
  }
  if (!delta)
    malformed_delta("it has no \"delta\"");
  if (has_tool_use && !delta->tool_input)
    malformed_delta("its \"toolUse\" has no \"input\"");
  return *delta;
}

}  // namespace platform::aws
