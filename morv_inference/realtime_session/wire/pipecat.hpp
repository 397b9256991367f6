// Defines the wire constants of the Pipecat realtime session: the largest
// message an agent may send and the frame kinds it sends, named as the cases
// of the `Frame` message's oneof.
#pragma once

#include <cstddef>
#include <string_view>

namespace morv_inference::realtime_session::wire::pipecat {

// 16 MiB, so an agent can send long stretches of audio in one message.
inline constexpr std::size_t PIPECAT_MAX_FRAME_SIZE = 16777216;

// Defines the kinds of frame that a Pipecat agent sends.
struct OutputType {
  static constexpr std::string_view AUDIO = "audio";
  static constexpr std::string_view INTERRUPTION = "interruption";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TRANSCRIPTION = "transcription";
};

}  // namespace morv_inference::realtime_session::wire::pipecat
