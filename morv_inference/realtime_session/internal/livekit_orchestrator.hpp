// The conversation of a LiveKit session in its connected room.
//
// `start` first sets the room up: it publishes the local track "input_audio"
// (a microphone) fed by `_audio_source` (16 kHz mono) and registers the
// handlers of newly subscribed tracks and of "lk.transcription" text
// streams. Then the conversation runs: the send loop captures each input
// audio event into the source (text input draws a warning, images are
// dropped); every subscribed audio track becomes a task that drops noise
// frames (near silence, or more than 1% of samples beyond 0.9 of full scale)
// and brings the rest to 24 kHz as output audio; every transcription stream
// becomes a task that passes each chunk on as it arrives (output text from
// another participant, input text from our own identity) and ends an output
// stream with a `TEXT_COMPLETE` activity. Final segments repeat what their
// partial chunks said and are skipped unread. There is no receive loop and no
// interruption filter: every output event reaches every output streamer.
//
// The room's handlers may be called from any thread: they only queue the
// track's or the stream's task, which the conversation starts in its own
// group, so a failing task fails the conversation like any other. A handler
// called after the conversation has ended does nothing. A room that ends from
// its side (the server closed it, removed the participant, or the connection
// was given up) ends the conversation with ConnectionError "The LiveKit room
// was closed: <LiveKit's reason>", which the session's retry policy sees.
//
//   LiveKitRealtimeOrchestrator orchestrator(
//       room, {input, output, inputs, outputs, state, logger});
//   co_await orchestrator.start();   // leaves by cancellation or an error
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "morv_core/async_queue.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "platform/livekit/room.hpp"

namespace morv_inference::realtime_session::internal {

class LiveKitRealtimeOrchestrator : public ConversationParts {
 public:
  LiveKitRealtimeOrchestrator(platform::livekit::Room& room, ConversationParts parts);

  // Sets the room up (a failure leaves before any streamer is initialised),
  // then runs the conversation; leaves by cancellation at its normal end.
  boost::asio::awaitable<void> start();

  boost::asio::awaitable<void> _setup_room();
  boost::asio::awaitable<void> _send_model_input();
  boost::asio::awaitable<void> _stream_output();
  void _on_audio_output(std::shared_ptr<platform::livekit::RemoteTrack> track,
                        const platform::livekit::TrackPublication& publication,
                        const platform::livekit::RemoteParticipant& participant);
  void _on_text_output(std::shared_ptr<platform::livekit::TextStreamReader> reader,
                       std::string participant_identity);
  boost::asio::awaitable<void> _process_audio_output(
      std::shared_ptr<platform::livekit::AudioStream> audio_stream);
  boost::asio::awaitable<void> _process_text_output(
      std::shared_ptr<platform::livekit::TextStreamReader> reader, std::string identity);
  static bool _is_noise_audio(const platform::livekit::AudioFrameEvent& audio_event);
  // One frame on its own, one channel; samples beyond full scale are clipped.
  static std::string _resample_audio(std::string_view audio, int input_sample_rate,
                                     int output_sample_rate);

  const std::shared_ptr<platform::livekit::AudioSource> _audio_source;

 private:
  // Run only inside `start`, while the orchestrator lives.
  using MediaTask = std::function<boost::asio::awaitable<void>(LiveKitRealtimeOrchestrator&)>;
  using MediaTasks = morv_core::AsyncQueue<MediaTask>;

  static void queue_audio_output(MediaTasks& tasks,
                                 std::shared_ptr<platform::livekit::RemoteTrack> track);
  static void queue_text_output(MediaTasks& tasks,
                                std::shared_ptr<platform::livekit::TextStreamReader> reader,
                                std::string participant_identity);
  boost::asio::awaitable<void> send_input_event(schema::RealtimeEvent event);
  boost::asio::awaitable<void> run_media_tasks();
  boost::asio::awaitable<void> watch_room();

  platform::livekit::Room& room_;
  // Shared with the room's handlers, which hold it weakly and lock it while
  // they queue.
  std::shared_ptr<MediaTasks> media_tasks_;
};

}  // namespace morv_inference::realtime_session::internal
