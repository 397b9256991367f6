// The frame exchange with a Pipecat agent: one serialized `Frame` (the
// agent's protocol-buffer message, frames.proto) per binary websocket
// message, with nothing around it.
//
//   FrameExchangeOptions options;
//   co_await with_frame_connection(url, options, [&](FrameConnection& agent) -> awaitable<void> {
//     co_await agent.send_audio(pcm16, 16000, 1);
//     while (auto message = co_await agent.receive()) {
//       if (message->kind == AgentMessage::Kind::kFrame) { /* ... message->frame ... */ }
//     }
//   });
//
// Frames come out as plain values, so that no header exposes generated
// code. A frame's audio is moved out of the parsed message, never copied.
// `receive` yields each message in arrival order: a text message (which the
// protocol does not use) and a binary one that does not parse as a `Frame`
// are told apart for the caller to skip; no value once the agent closed
// normally (1000, 1001 or a close frame without a code). An agent that
// closes with any other code (a Pipecat agent sends 1009 for a frame larger
// than it takes) raises "websockets.exceptions.ConnectionClosedError". A
// message larger than `max_message_size` fails the connection; the
// websocket client's errors pass through unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {
class WebSocketClient;
}  // namespace platform::http

namespace platform::pipecat {

struct AudioFrame {
  std::string audio;
  // 0 when the agent left them out.
  std::uint32_t sample_rate = 0;
  std::uint32_t num_channels = 0;
};

// One `Frame`: the case of its oneof and what the session reads of it.
struct AgentFrame {
  enum class Case { kNone, kText, kAudio, kTranscription, kMessage, kInterruption };
  Case frame_case = Case::kNone;
  // The text of a text or transcription frame, the data of a message frame.
  std::string text;
  AudioFrame audio;
};

struct AgentMessage {
  enum class Kind { kFrame, kText, kMalformed };
  Kind kind = Kind::kFrame;
  // The message's length in bytes.
  std::size_t size = 0;
  // Set for `kFrame` only.
  AgentFrame frame;
};

struct FrameExchangeOptions {
  // 16 MiB, so an agent can send long stretches of audio in one message.
  std::size_t max_message_size = std::size_t{16} << 20;
};

// One `Frame` holding an `AudioRawFrame` with `pcm16`, `sample_rate` and
// `num_channels`, serialized as it goes on the wire.
std::string encode_audio_frame(std::string_view pcm16, std::uint32_t sample_rate,
                               std::uint32_t num_channels);
// None when `bytes` is no `Frame`; an empty text is a frame with no case set.
std::optional<AgentFrame> decode_frame(const std::string& bytes);

class FrameConnection {
 public:
  explicit FrameConnection(http::WebSocketClient& socket) : socket_(socket) {}

  boost::asio::awaitable<void> send_audio(std::string_view pcm16, std::uint32_t sample_rate,
                                          std::uint32_t num_channels);
  boost::asio::awaitable<std::optional<AgentMessage>> receive();
  // The closing handshake (1000); a pending `receive` then sees the end.
  boost::asio::awaitable<void> close();

 private:
  http::WebSocketClient& socket_;
};

// Opens the connection, runs `body` with it and closes it on every path.
boost::asio::awaitable<void> with_frame_connection(
    std::string url, FrameExchangeOptions options,
    std::function<boost::asio::awaitable<void>(FrameConnection&)> body);

}  // namespace platform::pipecat
