// [BETA] A realtime voice and video conversation with a Gemini Live model.
//
//   GoogleRealtimeSession session("gemini-live-2.5-flash-preview",
//                                 {.api_key = morv_core::SecretString(key), .tools = tools});
//   InputStreamers inputs{mic, camera};
//   OutputStreamers outputs{speaker, file};
//   co_await session.start(inputs, outputs);
//
// With `api_key` the Gemini Developer API is used (no credential at all: the
// key comes from GOOGLE_API_KEY, then GEMINI_API_KEY); with `credentials_path`
// or `credentials_info` (a service account's key) Vertex AI in `project_id`
// (the key's project when none is given) and `location`. At most one of the
// three may be given.
//
// Every connection sends the live-connect configuration: `DEFAULT_LIVE_CONNECT_
// CONFIG` (audio answers, both transcriptions on), the caller's `config`
// entries over it (shallow: an entry replaces the default of its name), then
// the tools as non-blocking function declarations, each schema with its
// "$ref"s resolved and its top-level "$defs" dropped; the session-resumption
// entry is added per connection and may not be given. The conversation runs
// in `GoogleRealtimeOrchestrator` (internal/google_realtime_orchestrator.hpp). When the
// service announces that a connection is going away, the session opens the
// next one at once, resuming with the last resumable handle the service
// gave; reconnects are not attempts of the retry policy. A service that sends
// the session away again and again before the model said anything is not
// reconnected to at once for ever: past `kGoAwaysBeforeBackOff` go-aways in a
// row without model output, each reconnect first waits as the retry policy
// waits between attempts. Each connection and each attempt starts with the
// interruption flag clear.
//
// The conversation ends normally, and `start` returns, when a `TERMINATION`
// activity reaches the input queue ("Conversation ended successfully." is
// logged). Cancelling the caller of `start` cancels it: the connection is
// closed once its tasks have ended and the cancellation propagates. Any other
// failure reaches the retry policy and then the caller.
//
// No log line, message or printed form shows the API key or an access token.
//
// Throws (construction): `morv_core::ValueError` for more than one
// credential, a tool schema whose references cannot be resolved (cyclic,
// outside the schema, nesting too deep), or a `config` that is not a
// mapping; the key file's errors; `morv_core::ImportError` without the
// Google Gen AI layer. Throws (start): `morv_core::TypeError` when `config`
// holds "session_resumption"; `morv_core::ValueError` without a key; the
// Live connection's errors (platform/google_genai/live.hpp).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/task_group.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "platform/google_genai/live.hpp"

namespace platform::google_genai {
class ServiceAccountTokenSource;
}  // namespace platform::google_genai

namespace morv_inference::realtime_session {

// {"response_modalities": ["AUDIO"], "input_audio_transcription": {},
//  "output_audio_transcription": {}}
extern const morv_core::Json DEFAULT_LIVE_CONNECT_CONFIG;

struct GoogleRealtimeSessionArgs {
  std::optional<morv_core::SecretString> api_key = std::nullopt;
  std::optional<std::string> credentials_path = std::nullopt;
  std::optional<morv_core::Json> credentials_info = std::nullopt;
  std::optional<std::string> project_id = std::nullopt;
  std::string location = "us-central1";
  std::optional<std::vector<morv_core::Tool>> tools = std::nullopt;
  // Further live-connect entries (client library names: "response_modalities",
  // "speech_config", "system_instruction", ...).
  std::optional<morv_core::Json> config = std::nullopt;
  std::optional<morv_core::RetryConfig> retry_config = std::nullopt;
  // Another address for the service (a proxy, a local stand-in); http(s) and
  // ws(s) both name it.
  std::optional<std::string> base_url = std::nullopt;
  // Message size, time bounds and TLS trust of each connection.
  platform::google_genai::LiveOptions live_options = {};
};

// Go-aways in a row, without model output, that are answered by an
// immediate reconnect.
inline constexpr int kGoAwaysBeforeBackOff = 3;

class GoogleRealtimeSession : public BaseRealtimeSession {
 public:
  explicit GoogleRealtimeSession(std::string model_name, GoogleRealtimeSessionArgs args = {});
  ~GoogleRealtimeSession() override;

  std::string model_name;
  // The authentication parameters of every connection's client: empty,
  // {"api_key"}, or {"vertexai", "credentials", "project", "location"}.
  morv_core::Kwargs client_params;
  // The live-connect configuration without session resumption.
  morv_core::Json config;
  RealtimeTools tool_dict;

 protected:
  boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                      OutputStreamers output_streamers,
                                      std::shared_ptr<schema::RealtimeState> state) override;
  // One connection; never returns normally. `model_spoke` is set when the
  // model's output arrived on it.
  boost::asio::awaitable<void> _start_session(const InputStreamers& input_streamers,
                                              const OutputStreamers& output_streamers,
                                              const std::shared_ptr<schema::RealtimeState>& state,
                                              bool& model_spoke);
  // True when every member of `exception_group` is a `ReconnectNeededError`.
  static bool _can_reconnect(const morv_core::ExceptionGroup& exception_group);
  static morv_core::Json _build_config(const std::optional<std::vector<morv_core::Tool>>& tools,
                                       const std::optional<morv_core::Json>& config);
  // {"name", "description", "parameters", "behavior": "NON_BLOCKING"}
  static morv_core::Json _format_tool(const morv_core::Tool& tool);

 private:
  platform::google_genai::ClientOptions connection_client_options() const;

  std::optional<std::string> base_url_;
  platform::google_genai::LiveOptions live_options_;
  // One token source for every connection of a service account.
  std::shared_ptr<platform::google_genai::ServiceAccountTokenSource> token_source_;
};

}  // namespace morv_inference::realtime_session
