// [BETA] The strings of the xAI voice protocol: the keys of its events, the
// item and content types the session writes, the members it reads and every
// event type it knows. `XAIRealtimeSession` and its orchestrator spell the
// protocol only through these.
#pragma once

#include <string_view>

namespace morv_inference::realtime_session::wire::xai {

// Valid keys in XAI Realtime Session.
struct Key {
  // The deleted constructor leaves the struct as a mere scope for constants; no object of it can
  // be made.
  Key() = delete;
  // These are views of string literals, valid for the whole run. The session wraps them in
  // std::string where it indexes JSON.
  static constexpr std::string_view ARGUMENTS = "arguments";
  // Holds the "input" and "output" directions in the session configuration, and is the one member
  // that _build_config merges instead of replacing.
  static constexpr std::string_view AUDIO = "audio";
  static constexpr std::string_view AUTHORIZATION = "Authorization";
  // The trailing space belongs to the value: the token follows directly, so "abc" gives "Bearer
  // abc".
  static constexpr std::string_view BEARER = "Bearer ";
  static constexpr std::string_view CALL_ID = "call_id";
  static constexpr std::string_view CONTENT = "content";
  static constexpr std::string_view CONVERSATION_ITEM = "conversation.item";
  static constexpr std::string_view DELTA = "delta";
  static constexpr std::string_view DESCRIPTION = "description";
  static constexpr std::string_view EVENT_ID = "event_id";
  // Sits inside one audio direction and wraps its type and rate, as in {"format": {"type":
  // "audio/pcm", "rate": 24000}}.
  static constexpr std::string_view FORMAT = "format";
  static constexpr std::string_view FUNCTION = "function";
  static constexpr std::string_view FUNCTION_CALL_OUTPUT = "function_call_output";
  static constexpr std::string_view ID = "id";
  // Also passed, like OUTPUT, to xai_declared_pcm_rate to choose the direction whose rate is read.
  static constexpr std::string_view INPUT = "input";
  static constexpr std::string_view INPUT_AUDIO_BUFFER = "input_audio_buffer";
  static constexpr std::string_view INSTRUCTIONS = "instructions";
  static constexpr std::string_view ITEM = "item";
  static constexpr std::string_view MODEL = "model";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view OUTPUT = "output";
  static constexpr std::string_view PARAMETERS = "parameters";
  static constexpr std::string_view RATE = "rate";
  static constexpr std::string_view RESPONSE = "response";
  // The dots are part of one string, not a path through nested members.
  static constexpr std::string_view RESPONSE_CANCEL = "response.cancel";
  static constexpr std::string_view RESPONSE_CREATE = "response.create";
  static constexpr std::string_view ROLE = "role";
  static constexpr std::string_view SESSION = "session";
  // A value rather than a key: the default configuration writes it as the "type" of
  // "turn_detection".
  static constexpr std::string_view SERVER_VAD = "server_vad";
  static constexpr std::string_view TEXT = "text";
  // Must hold a list when the session has tools to declare, since their declarations are appended
  // to it.
  static constexpr std::string_view TOOLS = "tools";
  // A caller's value replaces the default object whole, so a partial object does not inherit the
  // "server_vad" type.
  static constexpr std::string_view TURN_DETECTION = "turn_detection";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view USER = "user";
  static constexpr std::string_view VOICE = "voice";
  // Not a member of the session configuration: the constructor passes this name to required_key
  // together with the caller's optional key.
  static constexpr std::string_view XAI_API_KEY = "XAI_API_KEY";
};

// Valid input types for item content in XAI Realtime Session.
struct InputType {
  InputType() = delete;
  // An event type, although it stands among the item and content types; it extends the text of
  // Key::CONVERSATION_ITEM.
  static constexpr std::string_view CONVERSATION_ITEM_CREATE = "conversation.item.create";
  // Also the beginning of Key::INPUT_AUDIO_BUFFER, so compare whole strings, not prefixes.
  static constexpr std::string_view INPUT_AUDIO = "input_audio";
  static constexpr std::string_view INPUT_TEXT = "input_text";
  static constexpr std::string_view MESSAGE = "message";
};

// Valid output types for item content in XAI Realtime Session.
struct OutputType {
  OutputType() = delete;
  // Repeats the text of Key::FUNCTION_CALL_OUTPUT, as MESSAGE repeats InputType::MESSAGE; a change
  // to one has to be made in the other.
  static constexpr std::string_view FUNCTION_CALL_OUTPUT = "function_call_output";
  static constexpr std::string_view MESSAGE = "message";
  static constexpr std::string_view TRANSCRIPT = "transcript";
};

// XAI WebSocket event type constants.
struct EventType {
  EventType() = delete;
  static constexpr std::string_view CONVERSATION_CREATED = "conversation.created";
  static constexpr std::string_view CONVERSATION_ITEM_ADDED = "conversation.item.added";
  static constexpr std::string_view CONVERSATION_ITEM_DELETED = "conversation.item.deleted";
  // The constant's name is shorter than its string, which also contains "input_audio_".
  static constexpr std::string_view CONVERSATION_ITEM_TRANSCRIPTION_COMPLETED =
      "conversation.item.input_audio_transcription.completed";
  static constexpr std::string_view ERROR = "error";
  static constexpr std::string_view INPUT_AUDIO_BUFFER_CLEARED = "input_audio_buffer.cleared";
  static constexpr std::string_view INPUT_AUDIO_BUFFER_COMMITTED = "input_audio_buffer.committed";
  static constexpr std::string_view INPUT_AUDIO_BUFFER_SPEECH_STARTED =
      "input_audio_buffer.speech_started";
  static constexpr std::string_view INPUT_AUDIO_BUFFER_SPEECH_STOPPED =
      "input_audio_buffer.speech_stopped";
  static constexpr std::string_view RESPONSE_CONTENT_PART_ADDED = "response.content_part.added";
  static constexpr std::string_view RESPONSE_CONTENT_PART_DONE = "response.content_part.done";
  static constexpr std::string_view RESPONSE_CREATED = "response.created";
  static constexpr std::string_view RESPONSE_DONE = "response.done";
  // This and the next constant differ only in the last segment, "delta" for a piece and "done" for
  // the end.
  static constexpr std::string_view RESPONSE_FUNCTION_CALL_ARGUMENTS_DELTA =
      "response.function_call_arguments.delta";
  static constexpr std::string_view RESPONSE_FUNCTION_CALL_ARGUMENTS_DONE =
      "response.function_call_arguments.done";
  // The OpenAI header spells the same text in its own constant, so editing this one leaves that
  // session unchanged.
  static constexpr std::string_view RESPONSE_OUTPUT_AUDIO_DELTA = "response.output_audio.delta";
  static constexpr std::string_view RESPONSE_OUTPUT_AUDIO_DONE = "response.output_audio.done";
  // Shares the beginning "response.output_audio" with the audio events above, so a prefix test
  // would mix up transcript and sound.
  static constexpr std::string_view RESPONSE_OUTPUT_AUDIO_TRANSCRIPT_DELTA =
      "response.output_audio_transcript.delta";
  static constexpr std::string_view RESPONSE_OUTPUT_AUDIO_TRANSCRIPT_DONE =
      "response.output_audio_transcript.done";
  static constexpr std::string_view RESPONSE_OUTPUT_ITEM_ADDED = "response.output_item.added";
  static constexpr std::string_view RESPONSE_OUTPUT_ITEM_DONE = "response.output_item.done";
  // Has no "output_" in its text, unlike the audio and transcript events.
  static constexpr std::string_view RESPONSE_TEXT_DELTA = "response.text.delta";
  static constexpr std::string_view SESSION_CREATED = "session.created";
  // Sent by the client to change the session, while "session.updated", one letter longer, is the
  // server's answer.
  static constexpr std::string_view SESSION_UPDATE = "session.update";
  static constexpr std::string_view SESSION_UPDATED = "session.updated";
};

}  // namespace morv_inference::realtime_session::wire::xai
