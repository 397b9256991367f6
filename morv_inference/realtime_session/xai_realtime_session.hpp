// [BETA] A realtime session module to interact with xAI Grok Voice models.
//
// `XAIRealtimeSession` holds a live voice and text conversation with an xAI
// voice model over one websocket per attempt: it sends its session object
// ("session.update") first, then the input streamers' text and audio, and
// hands the model's audio, transcripts, tool calls and the user's speech
// boundaries back to the output streamers. The caller's tools are declared in
// the session object and run when the model calls them; when the user starts
// to speak the current answer is cancelled and its queued audio dropped.
//
//   XAIRealtimeSession session("grok-voice-think-fast-1.0");   // XAI_API_KEY
//   InputStreamers inputs{mic};
//   OutputStreamers outputs{speaker};
//   co_await session.start(inputs, outputs);
//
// The session object is `DEFAULT_XAI_SESSION_CONFIG` with the caller's
// `config` laid over it (each key replaces the default's whole, except
// "audio", whose "input" and "output" are replaced one by one) and the tools'
// function declarations appended to "tools". Input audio is sent at the rate
// the session object declares for "input" (16 kHz by default, the service's
// 24 kHz when the object declares none), resampled from the streamers' 16 kHz;
// output audio at another declared rate is resampled to the streamers' 24 kHz.
// Only "audio/pcm" can be declared for either direction.
//
// The key comes from `api_key` or, when that is empty, from XAI_API_KEY, read
// once at construction; it travels only in the handshake's "Authorization"
// header and appears in no log line, message or printed form. Without one the
// constructor throws ValueError "If `api_key` is not provided, the
// `XAI_API_KEY` environment variable must be set.". The model name goes into
// the address's query percent-encoded.
//
// A conversation ends when a `TERMINATION` activity reaches the session (from
// an input streamer, or when the service closes the connection); `start` then
// logs "Conversation ended successfully." and returns. A caller that cancels
// `start` gets the cancellation back after the same clean-up. Failures (a
// refused handshake, a tool result JSON cannot hold, a failing streamer)
// reach the caller through the retry runner.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/wire/xai.hpp"
#include "platform/http/tls_options.hpp"

namespace morv_inference::realtime_session {

// The session object sent when the caller adds nothing: "voice", then
// "instructions", "turn_detection" and "audio" with the input and output
// formats at the streamers' rates.
extern const morv_core::Json DEFAULT_XAI_SESSION_CONFIG;

inline constexpr std::string_view XAI_REALTIME_BASE_URL = "wss://api.x.ai/v1/realtime";

// Where the session connects and what it accepts; the defaults are the
// service's.
struct XAIRealtimeConnection {
  // A ws:// or wss:// address; "?model=<model>" is appended to it.
  std::string base_url = std::string(XAI_REALTIME_BASE_URL);
  // Certificates trusted besides the system's (a proxy's or a test's CA).
  // Peers are always verified.
  platform::http::TlsOptions tls;
  // A larger message from the service fails the connection.
  std::size_t max_message_size = 16 * 1024 * 1024;
};

class XAIRealtimeSession : public BaseRealtimeSession {
 public:
  explicit XAIRealtimeSession(std::string model_name,
                              std::optional<std::string> api_key = std::nullopt,
                              std::optional<std::vector<morv_core::Tool>> tools = std::nullopt,
                              std::optional<morv_core::Json> config = std::nullopt,
                              std::optional<morv_core::RetryConfig> retry_config = std::nullopt,
                              XAIRealtimeConnection connection = {});

  // The session object of a caller's `tools` and `config`, a new mapping.
  // TypeError for a `config` that is not a mapping, or for one whose "tools"
  // is not a list while tools are given.
  static morv_core::Json _build_config(const std::optional<std::vector<morv_core::Tool>>& tools,
                                       const std::optional<morv_core::Json>& config);
  // One flat function declaration per tool, in list order.
  static morv_core::Json _format_tools(const std::vector<morv_core::Tool>& tools);

  std::string model_name;
  morv_core::Json config;
  RealtimeTools tool_dict;

  // "XAIRealtimeSession(model_name='...')": the key never shows.
  std::string repr() const;

 protected:
  boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                      OutputStreamers output_streamers,
                                      std::shared_ptr<schema::RealtimeState> state) override;

 private:
  morv_core::SecretString _api_key;
  XAIRealtimeConnection connection_;
  int input_rate_;
  int output_rate_;
};

}  // namespace morv_inference::realtime_session
