// One conversation of an `OpenAIRealtimeSession` over an open connection.
//
// `start` runs the shared conversation shape (conversation.hpp) with the
// OpenAI loops: the send loop turns typed text into a user message and a
// response request and input audio (16 kHz) into appends at 24 kHz, sending
// what the resampler held back when the audio pauses; the receive loop maps
// the server's events to output events and collects each response's tool
// calls; the output loop applies the interruption rule; the tool loop (only
// with tools) runs a response's calls one after another and asks for one new
// response per batch.
//
//   OpenAIRealtimeOrchestrator orchestrator(
//       connection, {input, output, inputs, outputs, state, logger}, tools);
//   co_await orchestrator.start();   // ends by cancellation on termination
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "platform/openai/realtime.hpp"
#include "platform/realtime_event_reader.hpp"

namespace morv_inference::realtime_session::internal {

// One conversation attempt over an open connection.
class OpenAIRealtimeOrchestrator : public ConversationParts {
 public:
  OpenAIRealtimeOrchestrator(platform::openai::RealtimeConnection& connection,
                             ConversationParts parts, RealtimeTools tools = {});

  boost::asio::awaitable<void> start();

  boost::asio::awaitable<void> _send_model_input();
  boost::asio::awaitable<void> _receive_model_output();
  boost::asio::awaitable<void> _stream_output();
  boost::asio::awaitable<void> _execute_tool_calling();
  // The bytes of a base64 audio delta; empty for an empty or absent one, and
  // with the warning "Unable to decode audio payload." for anything that is
  // not strict base64.
  schema::RealtimeBytes _decode_audio(const platform::RealtimeEventReader::Member& delta) const;

  platform::openai::RealtimeConnection& connection;

 private:
  boost::asio::awaitable<void> send_input(schema::RealtimeEvent event);
  // What the resampler still holds of the audio sent so far.
  boost::asio::awaitable<void> flush_input_audio();
  // The event `reader_` holds.
  boost::asio::awaitable<void> handle_server_event();
  void collect_tool_call(const morv_core::Json& event);
  boost::asio::awaitable<morv_core::Json> run_tool(const morv_inference::schema::ToolCall& call);

  RealtimeTools tools_;
  PcmResampler resampler_;
  std::vector<morv_inference::schema::ToolCall> pending_calls_;
  morv_core::AsyncQueue<std::vector<morv_inference::schema::ToolCall>> tool_call_queue_;
  FarSideEnd far_side_end_;
  platform::RealtimeEventReader reader_;
};

}  // namespace morv_inference::realtime_session::internal
