// [BETA] An output streamer that re-emits realtime output through an
// `EventEmitter`.
//
// Text events of the user (`INPUT`) or the model (`OUTPUT`) become core
// events whose value is the text; when the speaker changes (the state's
// console mode differs from the event's type) a start marker goes first, an
// event of type "user_transcription_start" or "assistant_transcription_start".
// Activity events set the console mode to `ACTIVITY` and become an
// `ActivityEvent` whose value is {"type": <activity>, then every metadata
// entry}; metadata holding "type" is a TypeError. Audio events become core
// events with the bytes as value and `value_type` "audio". Images are ignored.
//
//   auto collector = std::make_shared<morv_core::CollectingEventHandler>();
//   auto streamer = std::make_shared<EventOutputStreamer>(morv_core::EventEmitter({collector}));
//
// `handle` throws AttributeError "'EventOutputStreamer' is not initialized."
// without a state; an error of the emitter reaches the caller.
#pragma once

#include <string_view>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace morv_inference::realtime_session::output_streamer {

// The speaker of each transcription kind.
std::string_view role_of(schema::RealtimeEventType type);

class EventOutputStreamer : public BaseOutputStreamer {
 public:
  explicit EventOutputStreamer(morv_core::EventEmitter event_emitter);

  boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) override;
  std::string class_name() const override { return "EventOutputStreamer"; }

  morv_core::EventEmitter event_emitter;

 protected:
  boost::asio::awaitable<void> _handle_text_event(const schema::RealtimeEvent& event);
  boost::asio::awaitable<void> _handle_audio_event(const schema::RealtimeEvent& event);
  boost::asio::awaitable<void> _handle_transcription_start(schema::RealtimeEventType event_type);
};

}  // namespace morv_inference::realtime_session::output_streamer
