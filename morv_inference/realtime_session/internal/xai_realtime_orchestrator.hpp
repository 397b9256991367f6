// One conversation of an `XAIRealtimeSession` over its open websocket.
//
// `start` runs the shared conversation shape (conversation.hpp) with the xAI
// loops: the send loop turns input text into a user message and a response
// request and input audio into appends (resampled to the session's declared
// input rate); the receive loop maps the service's events to output events
// (audio resampled from the declared output rate, each answer's last samples
// queued at its "response.done" and at the end of the stream), collects tool
// calls per response and reacts to the user's speech; the
// output pump drops audio and text while the user speaks; the tool loop
// (only when there are tools) runs each response's calls one after another,
// answers each and asks for one new response per batch.
//
//   XAIRealtimeOrchestrator orchestrator(
//       ws, {input, output, inputs, outputs, state, logger}, tool_dict, rates);
//   co_await orchestrator.start();   // ends by cancellation or an error
//
// The receive loop puts a `TERMINATION` activity on the input queue however
// it ends. A message that is not a JSON object, or whose members read have
// the wrong kind, is skipped with the warning "Skipping malformed JSON message
// from XAI WebSocket."; an audio delta that is not strict base64 with "Unable
// to decode audio payload.". Everything runs on the caller's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "platform/realtime_event_reader.hpp"
#include "platform/xai/realtime.hpp"

namespace morv_inference::realtime_session::internal {

// The PCM rates the session object declares.
struct XAIAudioRates {
  int input = 0;
  int output = 0;
};

class XAIRealtimeOrchestrator : public ConversationParts {
 public:
  XAIRealtimeOrchestrator(platform::xai::RealtimeConnection& ws, ConversationParts parts,
                          const RealtimeTools& tool_dict, XAIAudioRates rates);

  boost::asio::awaitable<void> start();

 private:
  boost::asio::awaitable<void> _send_model_input();
  boost::asio::awaitable<void> _forward_input(schema::RealtimeEvent event);
  boost::asio::awaitable<void> _flush_input_audio();
  boost::asio::awaitable<void> _receive_model_output();
  boost::asio::awaitable<void> _read_messages();
  boost::asio::awaitable<void> _handle_message(std::string_view text);
  boost::asio::awaitable<void> _process_model_output(std::string_view event_type,
                                                     const morv_core::Json& message);
  void _process_audio_delta(const morv_core::Json& message);
  // A delta read in place: text, absent or null.
  void _process_audio_delta(const platform::RealtimeEventReader::Member& delta);
  void _queue_output_audio(schema::RealtimeBytes pcm);
  // Queues what the output resampler still holds of the answer's audio.
  void _flush_output_audio();
  void _process_transcript_delta(const morv_core::Json& message);
  void _process_transcript_delta(const platform::RealtimeEventReader::Member& delta);
  void _process_input_transcription_completed(const morv_core::Json& message);
  void _process_function_call_done(const morv_core::Json& message);
  void _process_response_done();
  boost::asio::awaitable<void> _process_speech_started();
  boost::asio::awaitable<void> _process_speech_stopped();
  boost::asio::awaitable<void> _execute_tool_calling();
  boost::asio::awaitable<void> _process_function_call(const std::string& call_id,
                                                      const std::string& name,
                                                      const morv_core::Json& arguments);
  boost::asio::awaitable<void> _stream_output();

  platform::xai::RealtimeConnection& ws;
  const RealtimeTools& tool_dict;
  morv_core::AsyncQueue<std::vector<morv_inference::schema::ToolCall>> tool_call_queue;
  std::vector<morv_inference::schema::ToolCall> _pending_tool_calls;
  // Present only when the declared rate differs from the streamers'.
  std::optional<PcmResampler> input_resampler_;
  std::optional<PcmResampler> output_resampler_;
  FarSideEnd far_side_end_;
  platform::RealtimeEventReader reader_;
};

}  // namespace morv_inference::realtime_session::internal
