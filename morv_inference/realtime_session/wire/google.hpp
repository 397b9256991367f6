// The keys that the Google realtime session writes into event metadata and
// tool results, and reads from input events.
#pragma once

#include <string_view>

namespace morv_inference::realtime_session::wire::google {

// Defines valid keys in Google Realtime Session.
struct Key {
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view MIME_TYPE = "mime_type";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view RESULT = "result";
  static constexpr std::string_view ROLE = "role";
};

// What the service takes and gives: audio in at 16 kHz (the rate is declared
// in the MIME type), images in as video frames, tool answers that interrupt.
struct Wire {
  static constexpr std::string_view PCM_MIME_TYPE = "audio/pcm";
  static constexpr std::string_view JPEG_MIME_TYPE = "image/jpeg";
  static constexpr std::string_view RATE_PARAMETER = "rate";
  static constexpr std::string_view NON_BLOCKING = "NON_BLOCKING";
  static constexpr std::string_view INTERRUPT = "INTERRUPT";
};

}  // namespace morv_inference::realtime_session::wire::google
