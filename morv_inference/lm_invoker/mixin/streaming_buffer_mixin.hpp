// Assembles a stream of small deltas into output items and block events.
//
// Invokers that stream in Chat-Completions style (text, reasoning text and
// tool-call fragments as separate deltas) mix this class into their bases next
// to `BaseLMInvoker`. The stream is cut into blocks by kind: the first delta of
// another kind closes the open block (its end event, its output item) and
// opens a new one (a fresh block id, its start event). All state of one call
// lives in the `StreamBuffer` the host hands in:
//
//   class MyInvoker : public BaseLMInvoker, public StreamingBufferMixin {
//     // For each text delta of the stream:
//     awaitable<void> on_text(std::string_view delta, StreamBuffer& buffer, LMOutput& output,
//                             OutputTransformerChain& streamer) const {
//       co_await _switch_buffer(StreamBufferType::TEXT, buffer, output, streamer);
//       co_await streamer.emit(ResponseEvent::content(buffer.id, std::string(delta)));
//       buffer.text += delta;
//     }
//     // At the end of the stream:
//     awaitable<void> on_end(StreamBuffer& buffer, LMOutput& output,
//                            OutputTransformerChain& streamer) const {
//       co_await _switch_buffer("", buffer, output, streamer);
//     }
//   };
//
// Thinking is flushed only while the host's `thinking` configuration is
// enabled (read through its `BaseLMInvoker`). A tool call's arguments are
// parsed as strict JSON; a parse error propagates and leaves the buffer as it
// was, so the switch stops there. Errors of the streamer propagate unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "morv_inference/schema/lm_output.hpp"
#include "morv_inference/schema/stream_buffer.hpp"

namespace morv_inference::output_transformer {
class OutputTransformerChain;
}  // namespace morv_inference::output_transformer

namespace morv_inference::lm_invoker::mixin {

// Defines constants for tool call keys.
struct Key {
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view FUNCTION_NAME = "name";
  static constexpr std::string_view FUNCTION_ARGUMENTS = "arguments";
  static constexpr std::string_view ID = "id";
};

class StreamingBufferMixin {
 public:
  virtual ~StreamingBufferMixin() = default;

 protected:
  // Closes the open block unless it already is of `type`, then opens a block
  // of `type` ("" opens none).
  boost::asio::awaitable<void> _switch_buffer(
      std::string_view type, schema::StreamBuffer& buffer, schema::LMOutput& output,
      output_transformer::OutputTransformerChain& streamer) const;
  boost::asio::awaitable<void> _flush_thinking_buffer(
      schema::StreamBuffer& buffer, schema::LMOutput& output,
      output_transformer::OutputTransformerChain& streamer) const;
  boost::asio::awaitable<void> _flush_text_buffer(
      schema::StreamBuffer& buffer, schema::LMOutput& output,
      output_transformer::OutputTransformerChain& streamer) const;
  void _flush_tool_call_buffer(schema::StreamBuffer& buffer, schema::LMOutput& output) const;

  // Whether a thinking block goes into the output: the host invoker's
  // thinking configuration.
  virtual bool _thinks() const;
};

// The same blocks for code that holds no invoker (a provider's translator
// reading a stream), told whether thinking is on.
//
//   StreamBlocks blocks(context.thinking_enabled);
//   co_await blocks.switch_to(StreamBufferType::TEXT, buffer, output, streamer);
class StreamBlocks final : private StreamingBufferMixin {
 public:
  explicit StreamBlocks(bool thinking_enabled) : thinking_enabled_(thinking_enabled) {}

  boost::asio::awaitable<void> switch_to(
      std::string_view type, schema::StreamBuffer& buffer, schema::LMOutput& output,
      output_transformer::OutputTransformerChain& streamer) const {
    return _switch_buffer(type, buffer, output, streamer);
  }

 private:
  bool _thinks() const override { return thinking_enabled_; }

  bool thinking_enabled_;
};

}  // namespace morv_inference::lm_invoker::mixin
