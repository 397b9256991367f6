// The client events of the xAI voice protocol, as the text sent on the wire.
//
// Every event is one JSON object written the way Python's `json.dumps` writes
// it by default: members in the order given here, ", " between members, ": "
// after each key, no line breaks, and every character outside ASCII as a
// `\uXXXX` escape (a surrogate pair beyond the basic plane), so the service
// always receives pure ASCII. The tool result travels as JSON text of the same
// form inside the "output" string of a function-call output item.
//
//   ws.send_text(xai_session_update_text(config));
//   ws.send_text(xai_user_text_message_text("Hello!"));
//   ws.send_text(xai_response_create_text());
//
// A value that JSON cannot hold (bytes) raises TypeError from the writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"

namespace morv_inference::realtime_session::internal {

// One JSON value as the protocol writes it.
std::string xai_wire_text(const morv_core::Json& value);

// {"type": "session.update", "session": <session>}
std::string xai_session_update_text(const morv_core::Json& session);
// {"type": "input_audio_buffer.append", "audio": <standard base64 of pcm>}
std::string xai_audio_append_text(std::string_view pcm);
// {"type": "conversation.item.create", "item": {"type": "message", "role":
// "user", "content": [{"type": "input_text", "text": <text>}]}}
std::string xai_user_text_message_text(std::string_view text);
// {"type": "response.create"}
std::string xai_response_create_text();
// {"type": "response.cancel"}
std::string xai_response_cancel_text();
// {"type": "conversation.item.create", "item": {"type": "function_call_output",
// "call_id": <call_id>, "output": <JSON text of result>}}
std::string xai_function_call_output_text(std::string_view call_id, const morv_core::Json& result);

// {"type": "function", "name", "description", "parameters"}: flat, not nested
// in a "function" object.
morv_core::Json xai_function_declaration(const morv_core::Tool& tool);
// {"output": <value>} for a tool that ran.
morv_core::Json xai_tool_output(morv_core::Json value);
// {"error": "Tool '<name>' execution failed"}; the tool's own failure text
// never reaches the service.
morv_core::Json xai_tool_error(std::string_view name);

// The service's rate when a session object declares none.
inline constexpr int kXaiDefaultAudioRate = 24000;

// The PCM rate a session object declares for "input" or "output" (its
// "audio"."<direction>"."format"."rate"), the service's default when it
// declares none. ValueError for a declared format other than "audio/pcm" or a
// rate that is not a positive whole number: the streamers speak 16-bit PCM only.
int xai_declared_pcm_rate(const morv_core::Json& session, std::string_view direction);

// An audio delta's payload as bytes: nothing for an empty or false value,
// the strict standard base64 reading of its text otherwise (a value that is
// not text is read in its printed form); nullopt when that is not base64.
std::optional<std::string> xai_decode_audio_payload(const morv_core::Json& encoded);

}  // namespace morv_inference::realtime_session::internal
