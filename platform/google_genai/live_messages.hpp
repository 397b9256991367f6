// The messages of the Gen AI Live API (one `BidiGenerateContent` conversation
// over a websocket), read and written in the service's JSON.
//
//   Json setup = live_setup("models/gemini-live-2.5-flash-preview",
//                           {{"response_modalities", {"AUDIO"}}, {"session_resumption", {}}});
//   co_await ws.send_text(setup.dump());
//   LiveServerMessage message = parse_live_server_message(frame);
//   if (message.go_away) reconnect(message.go_away->time_left);
//
// The live-connect configuration uses the client library's snake_case entry
// names ("response_modalities", "speech_config", "system_instruction",
// "tools", "session_resumption", "input_audio_transcription", ...); the setup
// carries them as the service's lowerCamelCase members, the generation
// settings inside "generationConfig". Caller-written schemas ("parameters" of
// a function declaration, a function "response", call "args") are carried
// unchanged, since their member names are the caller's own. Entries holding
// null are left out.
//
// A server message is read leniently where the protocol allows it: a member
// of the wrong kind counts as absent and a flag is set only by `true`. An
// inline payload that is not strict base64 drops that part and leaves a
// warning in the message; text that is no JSON object raises
// `LiveMessageError`.
//
// Throws: `morv_core::ValueError` from `live_setup` for an entry that a live
// connection does not know or a malformed one; `LiveMessageError` (a
// `ValueError`) from `parse_live_server_message`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace platform::google_genai {

// Bytes with their MIME type; `data` holds the raw bytes, not base64.
struct LiveBlob {
  std::string data;
  std::string mime_type;
};

struct LivePart {
  std::optional<LiveBlob> inline_data;
};

struct LiveTranscription {
  std::string text;
  // Not in every revision of the protocol; absent reads as false.
  bool finished = false;
};

struct LiveServerContent {
  // Absent when the message has no model turn or the turn has no parts.
  std::optional<std::vector<LivePart>> model_turn_parts;
  std::optional<LiveTranscription> input_transcription;
  std::optional<LiveTranscription> output_transcription;
  bool interrupted = false;
  bool generation_complete = false;
  bool turn_complete = false;
};

// A call whose id or name the service left out has them empty; `args` is
// null when absent.
struct LiveFunctionCall {
  std::string id;
  std::string name;
  morv_core::Json args;
};

struct LiveToolCall {
  std::vector<LiveFunctionCall> function_calls;
};

struct LiveSessionResumptionUpdate {
  std::string new_handle;
  bool resumable = false;
};

struct LiveGoAway {
  // The service's duration text ("50s"); empty when it left it out (none left).
  std::string time_left;
};

struct LiveServerMessage {
  bool setup_complete = false;
  std::optional<LiveServerContent> server_content;
  std::optional<LiveToolCall> tool_call;
  std::optional<LiveSessionResumptionUpdate> session_resumption_update;
  std::optional<LiveGoAway> go_away;
  // What was left out of the message while reading it, one line each.
  std::vector<std::string> warnings;
};

class LiveMessageError : public morv_core::ValueError {
 public:
  using ValueError::ValueError;
};

// The first message of a connection: {"setup": {...}} for the model resource
// name ("models/<model>", or a Vertex AI "projects/.../models/<model>").
morv_core::Json live_setup(const std::string& model_resource, const morv_core::Json& config);

LiveServerMessage parse_live_server_message(std::string_view text);

// {"realtimeInput": {"text": ...}}
std::string live_text_input(std::string_view text);
// {"realtimeInput": {<kind>: {"mimeType", "data"}}}; `kind` is "audio" or
// "video".
std::string live_blob_input(std::string_view kind, const LiveBlob& blob);
// {"toolResponse": {"functionResponses": [...]}} with the responses as given
// ({"id", "name", "response", "scheduling"} each).
std::string live_tool_response(const morv_core::Json& function_responses);

}  // namespace platform::google_genai
