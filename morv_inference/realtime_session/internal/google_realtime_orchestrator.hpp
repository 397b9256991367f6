// [BETA] One Google Live conversation over one open connection.
//
// `GoogleRealtimeSession` opens a connection, makes the two queues and hands
// them, the streamers, the shared state, the tools and its logger to one
// orchestrator, whose `start` runs the conversation (the shared conversation
// skeleton of internal/conversation.hpp) and never returns normally:
//
//   GoogleRealtimeOrchestrator orchestrator(
//       live, {input, output, inputs, outputs, state, logger}, tool_dict);
//   co_await orchestrator.start();   // ends by cancellation on termination
//
// Input events go to the service as realtime input: text as text, audio as
// "audio/pcm;rate=16000" (PCM of another declared rate is resampled to
// 16 kHz first; other audio types go as declared), images as video frames
// ("image/jpeg" unless the event says otherwise). Server messages become
// output events in this order: the model's inline audio, the user's
// transcription and its completion ("role" "user"), the model's transcription
// and its completion ("role" "assistant"), an interruption (the state's flag
// is set first), a completed generation ("role" "assistant") and a completed
// turn (no role). Function calls with an id and a name run concurrently, one
// batch per tool-call message, each framed by a `TOOL_CALL` and a
// `TOOL_CALL_COMPLETE` activity; their answers ({"output": value} or
// {"error": text}) go back together, in call order, as one tool response. A
// resumable update stores its handle in the state; a go-away notice is logged
// ("Connection closing in <time left>. Restarting the session...") and ends
// the receive task with `ReconnectNeededError`.
//
// A server message that cannot be read is skipped with a warning, as is an
// inline payload that is not base64 or a call whose arguments are not a
// mapping; the conversation goes on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/tool_call.hpp"

namespace platform::google_genai {
class LiveSession;
struct LiveServerContent;
struct LiveServerMessage;
struct LiveToolCall;
}  // namespace platform::google_genai

namespace morv_inference::realtime_session {

// Raised when the connection is closing soon and session resumption should
// be attempted.
class ReconnectNeededError : public std::runtime_error, public morv_core::PyException {
 public:
  ReconnectNeededError() : std::runtime_error("") {}
  const char* type_name() const noexcept override { return "ReconnectNeededError"; }
};

namespace internal {

class PcmResampler;

class GoogleRealtimeOrchestrator : public ConversationParts {
 public:
  GoogleRealtimeOrchestrator(platform::google_genai::LiveSession& session, ConversationParts parts,
                             const RealtimeTools& tool_dict);
  ~GoogleRealtimeOrchestrator();
  GoogleRealtimeOrchestrator(const GoogleRealtimeOrchestrator&) = delete;
  GoogleRealtimeOrchestrator& operator=(const GoogleRealtimeOrchestrator&) = delete;

  boost::asio::awaitable<void> start();

  platform::google_genai::LiveSession& session;
  const RealtimeTools& tool_dict;
  // Set once the model's output (its turn, its transcription or a tool
  // call) arrived on this connection.
  bool model_output_heard = false;
  // One list per tool-call message of the service, possibly empty.
  morv_core::AsyncQueue<std::vector<morv_inference::schema::ToolCall>> tool_call_queue;

 protected:
  boost::asio::awaitable<void> _send_model_input();
  boost::asio::awaitable<void> _receive_model_output();
  boost::asio::awaitable<void> _stream_output();
  boost::asio::awaitable<void> _execute_tool_calling();

  void _process_audio_output(const platform::google_genai::LiveServerContent& data);
  void _process_text_output(const platform::google_genai::LiveServerContent& data);
  boost::asio::awaitable<void> _process_activity_output(
      const platform::google_genai::LiveServerContent& data);
  void _emit_turn_complete(std::optional<morv_inference::schema::MessageRole> role = std::nullopt);
  void _process_tool_call(const platform::google_genai::LiveToolCall& tool_call);
  boost::asio::awaitable<void> _process_session_resumption(
      const platform::google_genai::LiveServerMessage& response);
  // The function response for `tool_call`: {"id", "name", "response",
  // "scheduling"}.
  boost::asio::awaitable<morv_core::Json> _invoke_tool(
      const morv_inference::schema::ToolCall& tool_call);

 private:
  boost::asio::awaitable<void> send_event(schema::RealtimeEvent event);
  // What the resampler still holds of the audio sent so far.
  boost::asio::awaitable<void> flush_input_audio();
  // The PCM of `event` at 16 kHz with its declared MIME type, or the bytes
  // and type as given for audio of another kind.
  std::pair<std::string, std::string> audio_for_service(const schema::RealtimeEvent& event);

  std::unique_ptr<PcmResampler> resampler_;
  int resampler_rate_ = 0;
};

}  // namespace internal
}  // namespace morv_inference::realtime_session
