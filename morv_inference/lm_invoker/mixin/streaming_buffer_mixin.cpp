/*
 * Moves a stream buffer from one kind of block to the next, turning the gathered deltas into
 * output items on the way. `_switch_buffer` drives this: it runs the three flush methods, at most
 * one of which matches the open kind, and then opens the new block. The block state lives in the
 * buffer passed in, which is why the methods can be const.
 */
#include "morv_inference/lm_invoker/mixin/streaming_buffer_mixin.hpp"

#include <string>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::lm_invoker::mixin {

using schema::StreamBufferType;

namespace {

// A missing key is the caller's malformed fragment: report it by name.
const morv_core::Json& at_key(const morv_core::Json& mapping, std::string_view key) {
  // A value that is not an object counts as lacking the key, so both cases end in the same
  // KeyError.
  const auto found = mapping.is_object() ? mapping.find(key) : mapping.end();
  if (found == mapping.end()) {
    throw morv_core::KeyError(morv_core::py_repr_str(key));
  }
  return *found;
}

}  // namespace

bool StreamingBufferMixin::_thinks() const {
  // The mixin is always combined with an invoker; without one there is no
  // thinking configuration to honour.
  const auto* host = dynamic_cast<const BaseLMInvoker*>(this);
  return host != nullptr && host->thinking().enabled;
}

boost::asio::awaitable<void> StreamingBufferMixin::_switch_buffer(
    std::string_view type, schema::StreamBuffer& buffer, schema::LMOutput& output,
    output_transformer::OutputTransformerChain& streamer) const {
  // A delta of the open kind continues its block: two text deltas in a row share one id and cause
  // one start event.
  if (buffer.type == type) {
    co_return;
  }
  // The flushes must run before `type` and `id` are overwritten: they test the old type, and the
  // end events carry the old id.
  co_await _flush_thinking_buffer(buffer, output, streamer);
  co_await _flush_text_buffer(buffer, output, streamer);
  _flush_tool_call_buffer(buffer, output);
  buffer.type = std::string(type);
  // Only text and thinking blocks get a new id below; a tool-call block or "" leaves it empty.
  buffer.id.clear();
  if (type == StreamBufferType::TEXT) {
    buffer.id = morv_core::make_uuid4();
    co_await streamer.emit(schema::ResponseEvent::start(buffer.id));
  } else if (type == StreamBufferType::THINKING) {
    buffer.id = morv_core::make_uuid4();
    co_await streamer.emit(schema::ThinkingEvent::start(buffer.id));
  }
}

boost::asio::awaitable<void> StreamingBufferMixin::_flush_thinking_buffer(
    schema::StreamBuffer& buffer, schema::LMOutput& output,
    output_transformer::OutputTransformerChain& streamer) const {
  if (!_thinks()) {
    co_return;
  }
  if (buffer.type == StreamBufferType::THINKING && !buffer.thinking.empty()) {
    co_await streamer.emit(schema::ThinkingEvent::end(buffer.id));
    schema::Thinking thinking;
    thinking.thinking = buffer.thinking;
    output.add_thinking(std::move(thinking));
    buffer.thinking.clear();
  }
}

boost::asio::awaitable<void> StreamingBufferMixin::_flush_text_buffer(
    schema::StreamBuffer& buffer, schema::LMOutput& output,
    output_transformer::OutputTransformerChain& streamer) const {
  // The text is cleared once it is an output item, so a second flush adds nothing.
  if (buffer.type == StreamBufferType::TEXT && !buffer.text.empty()) {
    co_await streamer.emit(schema::ResponseEvent::end(buffer.id));
    output.add_text(buffer.text);
    buffer.text.clear();
  }
}

void StreamingBufferMixin::_flush_tool_call_buffer(schema::StreamBuffer& buffer,
                                                   schema::LMOutput& output) const {
  if (buffer.type != StreamBufferType::TOOL_CALL || buffer.tool_call.empty()) {
    return;
  }
  // Everything that can throw on a malformed call is read before the buffer is cleared.
  // `arguments` is a string holding JSON, so it is parsed before it goes into the call.
  const morv_core::Json& function = at_key(buffer.tool_call, Key::FUNCTION);
  const std::string name = at_key(function, Key::FUNCTION_NAME).get<std::string>();
  const std::string id = at_key(buffer.tool_call, Key::ID).get<std::string>();
  const std::string arguments = at_key(function, Key::FUNCTION_ARGUMENTS).get<std::string>();
  output.add_tool_call(schema::ToolCall::create(id, name, morv_core::parse_json(arguments)));
  buffer.tool_call.clear();
}

}  // namespace morv_inference::lm_invoker::mixin
