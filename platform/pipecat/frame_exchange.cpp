/*
 * Wraps outgoing PCM in a protobuf message and turns incoming websocket messages into plain
 * values. A received message is first checked for being text, then parsed, and leaves with its
 * kind and size set, so bad input is reported as a value rather than raised. The connection object
 * only borrows its socket, which `with_frame_connection` lends to the caller's body for as long as
 * that body runs.
 */
#include "platform/pipecat/frame_exchange.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/transport_error.hpp"
#include "platform/http/websocket_client.hpp"
#include "platform/pipecat/frames.pb.h"

namespace platform::pipecat {

using boost::asio::awaitable;

std::string encode_audio_frame(std::string_view pcm16, std::uint32_t sample_rate,
                               std::uint32_t num_channels) {
  ::pipecat::Frame frame;
  ::pipecat::AudioRawFrame* audio = frame.mutable_audio();
  audio->set_audio(std::string(pcm16));
  audio->set_sample_rate(sample_rate);
  audio->set_num_channels(num_channels);
  return frame.SerializeAsString();
}

std::optional<AgentFrame> decode_frame(const std::string& bytes) {
  ::pipecat::Frame parsed;
  if (!parsed.ParseFromString(bytes)) {
    return std::nullopt;
  }
  AgentFrame frame;
  // The case is tested before any `mutable_` call, because such a call for a different member of
  // the oneof would clear the one that was received.
  switch (parsed.frame_case()) {
    case ::pipecat::Frame::kText:
      frame.frame_case = AgentFrame::Case::kText;
      frame.text = std::move(*parsed.mutable_text()->mutable_text());
      break;
    case ::pipecat::Frame::kAudio: {
      ::pipecat::AudioRawFrame& audio = *parsed.mutable_audio();
      frame.frame_case = AgentFrame::Case::kAudio;
      frame.audio.audio = std::move(*audio.mutable_audio());
      frame.audio.sample_rate = audio.sample_rate();
      frame.audio.num_channels = audio.num_channels();
      break;
    }
    case ::pipecat::Frame::kTranscription:
      frame.frame_case = AgentFrame::Case::kTranscription;
      frame.text = std::move(*parsed.mutable_transcription()->mutable_text());
      break;
    case ::pipecat::Frame::kMessage:
      frame.frame_case = AgentFrame::Case::kMessage;
      frame.text = std::move(*parsed.mutable_message()->mutable_data());
      break;
    case ::pipecat::Frame::kInterruption:
      frame.frame_case = AgentFrame::Case::kInterruption;
      break;
    // Bytes that parse but set no known member, such as an empty message, keep `kNone` and still
    // count as a frame.
    case ::pipecat::Frame::FRAME_NOT_SET:
      break;
  }
  return frame;
}

awaitable<void> FrameConnection::send_audio(std::string_view pcm16, std::uint32_t sample_rate,
                                            std::uint32_t num_channels) {
  // Kept in this coroutine's frame until the send completes, so that the bytes outlive the wait.
  const std::string frame = encode_audio_frame(pcm16, sample_rate, num_channels);
  auto sending = socket_.send_binary(frame);
  co_await std::move(sending);
}

awaitable<std::optional<AgentMessage>> FrameConnection::receive() {
  auto receiving = socket_.receive();
  std::optional<http::WebSocketMessage> message = co_await std::move(receiving);
  if (!message) {
    http::raise_unless_closed_normally(socket_);
    co_return std::nullopt;
  }
  AgentMessage received;
  // Taken before parsing, so that text and malformed messages report their length too.
  received.size = message->data.size();
  if (!message->binary) {
    received.kind = AgentMessage::Kind::kText;
    co_return received;
  }
  std::optional<AgentFrame> frame = decode_frame(message->data);
  if (!frame) {
    received.kind = AgentMessage::Kind::kMalformed;
    co_return received;
  }
  received.frame = std::move(*frame);
  co_return received;
}

awaitable<void> FrameConnection::close() {
  co_await socket_.close();
}

awaitable<void> with_frame_connection(std::string url, FrameExchangeOptions options,
                                      std::function<awaitable<void>(FrameConnection&)> body) {
  http::WebSocketOptions socket_options;
  socket_options.max_message_size = options.max_message_size;
  // `run_body` captures `body` by reference; that parameter lives in this coroutine's frame, which
  // lasts until the await below ends.
  auto run_body = [&](http::WebSocketClient& socket) -> awaitable<void> {
    // Refers to `socket` and ends with the body, so the body must not keep a reference to it.
    FrameConnection connection(socket);
    co_await body(connection);
  };
  co_await http::with_websocket(std::move(url), std::move(socket_options), run_body);
}

}  // namespace platform::pipecat
