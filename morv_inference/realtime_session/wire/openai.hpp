// The words of the OpenAI Realtime API that the OpenAI realtime session
// reads and writes: item keys, input item kinds, and the server event types
// it acts on.
#pragma once

#include <string_view>

#include "morv_core/json.hpp"

namespace morv_inference::realtime_session::wire::openai {

// Defines valid keys in OpenAI Realtime Session.
struct Key {
  Key() = delete;
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view INPUT_TEXT = "input_text";
  static constexpr std::string_view MODALITIES = "modalities";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view TEXT = "text";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view CALL_ID = "call_id";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view ARGUMENTS = "arguments";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view TOOLS = "tools";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view PARAMETERS = "parameters";
};

// Defines valid input types in OpenAI Realtime Session.
struct InputType {
  InputType() = delete;
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view USER = "user";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view FUNCTION_CALL_OUTPUT = "function_call_output";
};

// Defines valid output types in OpenAI Realtime Session.
struct OutputType {
  OutputType() = delete;
  static constexpr std::string_view OUTPUT_AUDIO = "response.output_audio.delta";
  static constexpr std::string_view OUTPUT_TEXT = "response.output_audio_transcript.delta";
  static constexpr std::string_view TEXT_DONE = "response.done";
  static constexpr std::string_view SPEECH_STARTED = "input_audio_buffer.speech_started";
  static constexpr std::string_view FUNCTION_CALL_DONE = "response.function_call_arguments.done";
};

// The session object every session update starts from: {"type": "realtime"}.
inline const morv_core::Json DEFAULT_REALTIME_SESSION_CONFIG{{Key::TYPE, "realtime"}};

// The API takes 16-bit PCM at this rate only.
inline constexpr int kInputSampleRate = 24000;

}  // namespace morv_inference::realtime_session::wire::openai
