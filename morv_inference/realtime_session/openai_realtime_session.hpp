// [BETA] A live voice and text conversation with a model of the OpenAI
// Realtime API.
//
//   OpenAIRealtimeSession session("gpt-realtime");       // key from OPENAI_API_KEY
//   InputStreamers inputs{mic, keyboard};
//   OutputStreamers outputs{speaker, console};
//   co_await session.start(inputs, outputs);
//
// Typed text becomes a user message followed by a response request; audio
// from the input streamers (16 kHz PCM) is resampled to the 24 kHz PCM the
// API takes and appended to its input buffer. The model's audio, the
// transcript of that audio and a `TEXT_COMPLETE` activity at the end of each
// response reach the output streamers. When the far side hears the user
// start to speak, output still queued is dropped (an `INTERRUPTION` activity
// marks the point after which output flows again). With tools, the calls of
// a response run one after another once it is done; each result goes back as
// a function call output, then one new response is requested.
//
// The conversation ends when a `TERMINATION` activity reaches the send loop
// (an input streamer's, or the receive loop's when the far side's stream
// ends); `start` then returns. A cancellation from the caller still cancels.
// An audio delta that is not strict base64 and a server message that is not a
// JSON event are warnings; the conversation goes on. The key travels only in
// the connection's handshake and never reaches a log line or a message.
//
// Throws (constructor): ValueError "If `api_key` is not provided, the
// `OPENAI_API_KEY` environment variable must be set." without a key;
// ValueError when `config` is not a mapping; ImportError without the
// "openai" package.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "morv_inference/schema/tool_call.hpp"
#include "platform/openai/realtime.hpp"

namespace morv_inference::realtime_session {

class OpenAIRealtimeSession : public BaseRealtimeSession {
 public:
  // `connection` says where the API is (base URL, else OPENAI_BASE_URL, else
  // OpenAI's) and whom to trust over TLS.
  explicit OpenAIRealtimeSession(std::string model_name,
                                 std::optional<std::string> api_key = std::nullopt,
                                 std::optional<morv_core::Json> config = std::nullopt,
                                 std::optional<morv_core::RetryConfig> retry_config = std::nullopt,
                                 std::vector<morv_core::Tool> tools = {},
                                 platform::openai::RealtimeOptions connection = {});

  std::string model_name;
  morv_core::SecretString api_key;
  // The session object of the session update.
  morv_core::Json config;

 protected:
  boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                      OutputStreamers output_streamers,
                                      std::shared_ptr<schema::RealtimeState> state) override;

 private:
  RealtimeTools tools_;
  platform::openai::RealtimeOptions connection_;
};

}  // namespace morv_inference::realtime_session
