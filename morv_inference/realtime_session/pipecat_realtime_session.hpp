// [BETA] A realtime voice conversation with a Pipecat agent.
//
// The agent listens on a websocket and speaks Pipecat's protocol-buffer
// frames, one `Frame` per binary message. The session sends the input
// streamers' audio (16 kHz mono PCM) as audio frames and hands the agent's
// audio (brought to 24 kHz mono), text, messages, the user's transcriptions
// and interruptions to the output streamers. Text and image input are not
// supported: they draw a warning and are dropped. What the agent does is
// configured on the agent's side; the session only needs its URL.
//
//   PipecatRealtimeSession session("ws://localhost:8765");
//   InputStreamers inputs{microphone};
//   OutputStreamers outputs{speaker};
//   co_await session.start(inputs, outputs);
//
// Each attempt connects anew and accepts messages of up to 16 MiB; a larger
// one fails the connection and ends the attempt with that error. The
// conversation ends normally on a `TERMINATION` activity, when the agent
// closes the connection normally (1000, or 1001 as a Pipecat agent does when
// its pipeline ends), or when the attempt is cancelled: "Conversation ended
// successfully." is logged and `start` returns. An agent that closes with
// another code (1009 for a frame larger than it takes, 1011 for a failure)
// ends the attempt with "websockets.exceptions.ConnectionClosedError". A
// connection that cannot be opened raises the websocket client's error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/retry.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"

namespace morv_inference::realtime_session {

class PipecatRealtimeSession : public BaseRealtimeSession {
 public:
  // Logs the beta notice, then raises ImportError when the websocket client
  // or the audio conversion is left out of this build. The URL is used as
  // given, first when `start` runs.
  explicit PipecatRealtimeSession(
      std::string websocket_url, std::optional<morv_core::RetryConfig> retry_config = std::nullopt);

  const std::string websocket_url;

 protected:
  boost::asio::awaitable<void> _start(InputStreamers input_streamers,
                                      OutputStreamers output_streamers,
                                      std::shared_ptr<schema::RealtimeState> state) override;
};

}  // namespace morv_inference::realtime_session
