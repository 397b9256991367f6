/*
 * Turns realtime events into core events and hands them to the emitter. Text of the user or the
 * model goes out as a plain value, after a marker event if the speaker differs from the console
 * mode; other text events are taken as activities. That mode is kept in the `state` received at
 * initialization, which is why `handle` validates first.
 */
#include "morv_inference/realtime_session/output_streamer/event_output_streamer.hpp"

#include <string>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/events.hpp"

namespace morv_inference::realtime_session::output_streamer {

using boost::asio::awaitable;
using morv_core::Json;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventType;

namespace {

Json payload_of(const RealtimeEvent& event) {
  return event.has_text() ? Json(event.text()) : Json::binary(event.bytes());
}

}  // namespace

// Every type other than `kInput` maps to "assistant", `kActivity` included.
std::string_view role_of(RealtimeEventType type) {
  return type == RealtimeEventType::kInput ? "user" : "assistant";
}

EventOutputStreamer::EventOutputStreamer(morv_core::EventEmitter event_emitter)
    : event_emitter(std::move(event_emitter)) {
  _additional_message = "Output events will be emitted via the event emitter.";
}

awaitable<void> EventOutputStreamer::handle(const RealtimeEvent& event) {
  _validate_initialization();
  if (event.data_type == RealtimeDataType::kText) {
    co_await _handle_text_event(event);
  } else if (event.data_type == RealtimeDataType::kAudio) {
    co_await _handle_audio_event(event);
  }
}

awaitable<void> EventOutputStreamer::_handle_text_event(const RealtimeEvent& event) {
  if (event.type == RealtimeEventType::kInput || event.type == RealtimeEventType::kOutput) {
    co_await _handle_transcription_start(event.type);
    morv_core::Event record;
    record.value = payload_of(event);
    // A true `pending` means work is left over; it is awaited here so that it ends before `handle`
    // returns.
    if (morv_core::Emission pending = event_emitter.emit_now(record)) {
      co_await pending.rest();
    }
    co_return;
  }
  // Changing the mode makes the next transcription announce its speaker again: user text, an
  // activity, then more user text gives two "user_transcription_start" markers.
  co_await state->set_console_mode(RealtimeEventType::kActivity);
  // The activity's name already fills "type", so a metadata entry with that key would clash with
  // it.
  if (event.metadata.contains("type")) {
    throw morv_core::TypeError("Activity() got multiple values for keyword argument 'type'");
  }
  const std::string activity_type =
      event.has_text() ? event.text() : std::string(event.bytes().begin(), event.bytes().end());
  auto activity = morv_inference::schema::Activity::create(activity_type, event.metadata);
  co_await event_emitter.emit(
      morv_inference::schema::ActivityEvent::from_activity(std::nullopt, activity));
}

awaitable<void> EventOutputStreamer::_handle_audio_event(const RealtimeEvent& event) {
  morv_core::Event record;
  record.value = payload_of(event);
  record.value_type = std::string(morv_core::to_string(event.data_type));
  if (morv_core::Emission pending = event_emitter.emit_now(record)) {
    co_await pending.rest();
  }
}

awaitable<void> EventOutputStreamer::_handle_transcription_start(RealtimeEventType event_type) {
  if (co_await state->get_console_mode() == event_type) {
    co_return;
  }
  // From here on, further pieces of the same speaker return early above and get no second marker.
  co_await state->set_console_mode(event_type);
  morv_core::Event marker;
  marker.type = std::string(role_of(event_type)) + "_transcription_start";
  co_await event_emitter.emit(marker);
}

}  // namespace morv_inference::realtime_session::output_streamer
