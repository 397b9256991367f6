/*
 * Pulls the text and tool-input fragments out of one event payload with simdjson's forward-only
 * On-Demand parser. Both public reads lead to `read_members`, passed on as a callback; it hands
 * each "delta" to `read_delta`, which hands each "toolUse" to `read_tool_use`. They fill one
 * `ConverseDelta` in place, so each level first clears what an earlier duplicate left. Whether an
 * "input" is missing can be judged only after the walk.
 */
#include "platform/aws/converse_delta.hpp"

#include <simdjson.h>

#include "platform/aws/event_stream.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/ondemand_reader.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::aws {

namespace {

[[noreturn]] void malformed_delta(std::string_view what) {
  throw http::transport_error(http::class_path::kRemoteProtocolError,
                              "Malformed contentBlockDelta event: " + std::string(what) + ".");
}

// A repeated "toolUse" counts by its last value: its input is looked for
// once the whole delta is read.
void read_tool_use(simdjson::ondemand::value value, ConverseDelta& delta) {
  simdjson::ondemand::object tool_use;
  if (value.get_object().get(tool_use) != simdjson::SUCCESS)
    malformed_delta("its \"toolUse\" is not an object");
  // With a "toolUse" of {"input":"a"} followed by one of {}, this leaves `tool_input` absent, and
  // `read_members` refuses the event.
  delta.tool_input.reset();
  for (auto member : tool_use) {
    if (key_index<"input">(member) != 0)
      continue;
    std::string_view input;
    if (member.value().get_string().get(input) != simdjson::SUCCESS)
      malformed_delta("its tool input is not text");
    delta.tool_input = input;
  }
}

// A repeated "delta" counts by its last value too.
void read_delta(simdjson::ondemand::value value, ConverseDelta& delta, bool& has_tool_use) {
  simdjson::ondemand::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed_delta("its \"delta\" is not an object");
  delta.text = {};
  delta.tool_input.reset();
  // Without this reset, a "toolUse" in an earlier "delta" would demand an "input" from a later one
  // that holds only text.
  has_tool_use = false;
  for (auto member : object) {
    const std::size_t index = key_index<"text", "toolUse">(member);
    if (index == 0) {
      std::string_view text;
      if (member.value().get_string().get(text) != simdjson::SUCCESS)
        malformed_delta("its text is not text");
      delta.text = text;
    } else if (index == 1) {
      read_tool_use(member.value(), delta);
      has_tool_use = true;
    }
  }
}

}  // namespace

struct ConverseDeltaReader::Impl {
  simdjson::ondemand::parser parser;
  std::string buffer;
};

ConverseDeltaReader::ConverseDeltaReader() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because `unique_ptr` needs the complete `Impl` to delete it, and the header only
// declares it.
ConverseDeltaReader::~ConverseDeltaReader() = default;

// The parser may read past the payload's end, so a stream's views must keep at least as much room
// there as it needs.
static_assert(EventStreamDecoder::kViewPadding >= kJsonPadding);

ConverseDelta ConverseDeltaReader::read(std::string_view payload) {
  assign_padded(impl_->buffer, payload);
  return read_in_place(impl_->buffer);
}

ConverseDelta ConverseDeltaReader::read_in_place(std::string_view payload) {
  return read_by_last_values<RawProviderError>(
      payload, impl_->buffer, [this](std::string_view event) { return read_members(event); });
}

ConverseDelta ConverseDeltaReader::read_members(std::string_view payload) {
  ConverseDelta delta;
  bool found = false;
  bool has_tool_use = false;
  try {
    simdjson::ondemand::document document = iterate_in_place(impl_->parser, payload);
    simdjson::ondemand::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS)
      malformed_delta("the payload is not an object");
    for (auto member : object) {
      if (key_index<"delta">(member) == 0) {
        read_delta(member.value(), delta, has_tool_use);
        found = true;
      }
    }
    check_nothing_after(document);
  } catch (const simdjson::simdjson_error& error) {
    // The `get` calls above report by code, but stepping through members throws; this turns such
    // errors into the same malformed-event error.
    malformed_delta(std::string("the payload is not JSON (") + error.what() + ")");
  }
  if (!found)
    malformed_delta("it has no \"delta\"");
  // Tests presence, not length: an "input" of "" passes as an empty fragment.
  if (has_tool_use && !delta.tool_input)
    malformed_delta("its \"toolUse\" has no \"input\"");
  return delta;
}

}  // namespace platform::aws
