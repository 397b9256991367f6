// The conversation of a Pipecat session over its open frame exchange.
//
// The send loop turns each input audio event into one `Frame` with an
// `AudioRawFrame` (16 kHz, one channel) sent as one binary message; text and
// image input draw a warning and are dropped, empty audio is dropped quietly.
// The receive loop parses each binary message as one `Frame` and dispatches
// its case: audio (brought to 24 kHz mono) and text and message frames become
// output events, a transcription becomes input text, an interruption sets the
// state's interruption flag and then queues an `INTERRUPTION` activity. A
// text message, a frame that does not parse and a frame of no known case are
// logged and skipped. However the receive loop ends, it queues a
// `TERMINATION` activity on the input queue, which ends the conversation.
//
//   PipecatRealtimeOrchestrator orchestrator(
//       agent, {input, output, inputs, outputs, state, logger});
//   co_await orchestrator.start();   // leaves by cancellation or an error
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "platform/pipecat/frame_exchange.hpp"

namespace morv_inference::realtime_session::internal {

class PipecatRealtimeOrchestrator : public ConversationParts {
 public:
  PipecatRealtimeOrchestrator(platform::pipecat::FrameConnection& websocket,
                              ConversationParts parts);

  // Runs the conversation; leaves by cancellation at its normal end.
  boost::asio::awaitable<void> start();

  boost::asio::awaitable<void> _send_model_input();
  boost::asio::awaitable<void> _receive_model_output();
  boost::asio::awaitable<void> _process_model_output(const platform::pipecat::AgentFrame& frame);
  // 16-bit PCM at 24 kHz, one channel; none for a channel count other than
  // 1 or 2 (logged).
  std::optional<std::string> _convert_output_audio(
      const platform::pipecat::AudioFrame& audio) const;
  boost::asio::awaitable<void> _stream_output();

 private:
  boost::asio::awaitable<void> send_input_event(schema::RealtimeEvent event);
  boost::asio::awaitable<void> receive_messages();

  platform::pipecat::FrameConnection& websocket_;
};

}  // namespace morv_inference::realtime_session::internal
