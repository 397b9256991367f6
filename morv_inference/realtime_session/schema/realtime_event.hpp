// [BETA] The unit of realtime traffic and its three string enumerations.
//
// A `RealtimeEvent` carries text or bytes (`data`), what the payload holds
// (`data_type`), whose content it is (`type`: the user's `INPUT`, the model's
// `OUTPUT`, or an `ACTIVITY` such as "termination") and free metadata. Input
// streamers put events on a session's input queue; the session puts what the
// model sends back on its output queue. The type says whose content it is,
// not which queue carries it.
//
//   RealtimeEvent line = RealtimeEvent::input_text("hello");
//   RealtimeEvent chunk = RealtimeEvent::input_audio(pcm, {{"mime_type", "audio/pcm"}});
//   RealtimeEvent stop = RealtimeEvent::activity(RealtimeActivityType::kTermination);
//   if (stop.is_activity(RealtimeActivityType::kTermination)) co_return;
//
// Every member of the enumerations compares equal to its text value, so an
// activity built from the plain text "termination" is a termination. The
// factories store a given metadata mapping when it is neither null nor empty
// and a new empty mapping otherwise. `from_kwargs` builds an event from an
// open set of named values and throws ValueError naming the field ("1
// validation error for RealtimeEvent\ntype\n  ...") for a type or data type
// outside its enumeration, data that is neither text nor bytes, or metadata
// that is not a mapping; names of no field are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_inference::realtime_session::schema {

// [BETA] Defines the event types for the realtime session.
enum class RealtimeEventType { kActivity, kInput, kOutput };
// [BETA] Defines the data types for the realtime session.
enum class RealtimeDataType { kAudio, kImage, kText };
// [BETA] Defines common realtime activity types of the realtime session.
enum class RealtimeActivityType {
  kInterruption,
  kTermination,
  kTextComplete,
  kToolCall,
  kToolCallComplete
};

}  // namespace morv_inference::realtime_session::schema

template <>
struct morv_core::EnumTraits<morv_inference::realtime_session::schema::RealtimeEventType> {
  using E = morv_inference::realtime_session::schema::RealtimeEventType;
  static constexpr std::string_view name = "RealtimeEventType";
  static constexpr EnumEntry<E> entries[] = {
      {E::kActivity, "ACTIVITY", "activity"},
      {E::kInput, "INPUT", "input"},
      {E::kOutput, "OUTPUT", "output"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::realtime_session::schema::RealtimeDataType> {
  using E = morv_inference::realtime_session::schema::RealtimeDataType;
  static constexpr std::string_view name = "RealtimeDataType";
  static constexpr EnumEntry<E> entries[] = {
      {E::kAudio, "AUDIO", "audio"},
      {E::kImage, "IMAGE", "image"},
      {E::kText, "TEXT", "text"},
  };
};

template <>
struct morv_core::EnumTraits<morv_inference::realtime_session::schema::RealtimeActivityType> {
  using E = morv_inference::realtime_session::schema::RealtimeActivityType;
  static constexpr std::string_view name = "RealtimeActivityType";
  static constexpr EnumEntry<E> entries[] = {
      {E::kInterruption, "INTERRUPTION", "interruption"},
      {E::kTermination, "TERMINATION", "termination"},
      {E::kTextComplete, "TEXT_COMPLETE", "text_complete"},
      {E::kToolCall, "TOOL_CALL", "tool_call"},
      {E::kToolCallComplete, "TOOL_CALL_COMPLETE", "tool_call_complete"},
  };
};

namespace morv_inference::realtime_session::schema {

using morv_core::operator==;

// Raw bytes of audio or an encoded image.
using RealtimeBytes = std::vector<std::uint8_t>;
// Text stays text and bytes stay bytes.
using RealtimeData = std::variant<std::string, RealtimeBytes>;

// [BETA] Defines the realtime event schemas for the realtime session.
struct RealtimeEvent {
  RealtimeEventType type = RealtimeEventType::kActivity;
  RealtimeData data;
  RealtimeDataType data_type = RealtimeDataType::kText;
  morv_core::Json metadata = morv_core::Json::object();

  // ValueError naming "metadata" unless it is a mapping.
  static RealtimeEvent create(RealtimeEventType type, RealtimeData data,
                              RealtimeDataType data_type = RealtimeDataType::kText,
                              morv_core::Json metadata = morv_core::Json::object());
  // The fields "type", "data" (JSON text or binary), "data_type" and
  // "metadata"; a type or data type may also be given as the member itself.
  static RealtimeEvent from_kwargs(const morv_core::Kwargs& kwargs);

  static RealtimeEvent activity(std::string activity, morv_core::Json metadata = nullptr);
  static RealtimeEvent activity(RealtimeActivityType activity, morv_core::Json metadata = nullptr);
  static RealtimeEvent input_text(std::string text, morv_core::Json metadata = nullptr);
  static RealtimeEvent output_text(std::string text, morv_core::Json metadata = nullptr);
  static RealtimeEvent input_audio(RealtimeBytes audio, morv_core::Json metadata = nullptr);
  static RealtimeEvent output_audio(RealtimeBytes audio, morv_core::Json metadata = nullptr);
  static RealtimeEvent input_image(RealtimeBytes image, morv_core::Json metadata = nullptr);
  static RealtimeEvent output_image(RealtimeBytes image, morv_core::Json metadata = nullptr);

  bool has_text() const noexcept { return std::holds_alternative<std::string>(data); }
  bool has_bytes() const noexcept { return std::holds_alternative<RealtimeBytes>(data); }
  // The payload of the kind asked for; std::bad_variant_access otherwise.
  const std::string& text() const { return std::get<std::string>(data); }
  const RealtimeBytes& bytes() const { return std::get<RealtimeBytes>(data); }
  // An `ACTIVITY` event whose data is the text of `activity`.
  bool is_activity(RealtimeActivityType activity) const;

  // {"type", "data" (text, or a JSON binary), "data_type", "metadata"}.
  morv_core::Json to_json() const;

  friend bool operator==(const RealtimeEvent&, const RealtimeEvent&) = default;
};

// The unbounded first-in first-out queue of a session's input or output.
using RealtimeEventQueue = morv_core::AsyncQueue<RealtimeEvent>;

// The metadata every audio input chunk carries: {"mime_type": "audio/pcm"},
// a new mapping for each call.
morv_core::Json pcm_metadata();
// {"mime_type": "image/jpeg"}, a new mapping for each call.
morv_core::Json jpeg_metadata();

}  // namespace morv_inference::realtime_session::schema
