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

namespace {

// The names the websocket library gives the close codes in its errors.
std::string close_code_text(std::uint16_t code) {
  switch (code) {
    case 1002:
      return "1002 (protocol error)";
    case 1003:
      return "1003 (unsupported data)";
    case 1007:
      return "1007 (invalid frame payload data)";
    case 1008:
      return "1008 (policy violation)";
    case 1009:
      return "1009 (message too big)";
    case 1010:
      return "1010 (mandatory extension)";
    case 1011:
      return "1011 (internal error)";
    case 1012:
      return "1012 (service restart)";
    case 1013:
      return "1013 (try again later)";
    case 1014:
      return "1014 (bad gateway)";
    default:
      break;
  }
  if (code >= 3000 && code < 4000) {
    return std::to_string(code) + " (registered)";
  }
  if (code >= 4000 && code < 5000) {
    return std::to_string(code) + " (private use)";
  }
  return std::to_string(code) + " (unknown)";
}

// Only 1000 (normal), 1001 (going away) and a close frame without a code end
// the exchange normally; an agent that hangs up with any other code (1009
// when it refused a frame too large for it, 1011 when its pipeline failed)
// ends it with the failure the websocket library reports for that case.
void throw_unless_normal_close(const http::WebSocketClient& socket) {
  const std::optional<http::CloseStatus> status = socket.close_status();
  if (!status || status->code == 1000 || status->code == 1001) {
    return;
  }
  std::string received = close_code_text(status->code);
  if (!status->reason.empty()) {
    received += " " + status->reason;
  }
  throw http::transport_error(http::class_path::kWsConnectionClosedError,
                              "received " + received + "; then sent " + received);
}

}  // namespace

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
    case ::pipecat::Frame::FRAME_NOT_SET:
      break;
  }
  return frame;
}

awaitable<void> FrameConnection::send_audio(std::string_view pcm16, std::uint32_t sample_rate,
                                            std::uint32_t num_channels) {
  // Named, not a temporary of the co_await: g++ 12 destroys those twice when
  // the awaited call throws.
  const std::string frame = encode_audio_frame(pcm16, sample_rate, num_channels);
  auto sending = socket_.send_binary(frame);
  co_await std::move(sending);
}

awaitable<std::optional<AgentMessage>> FrameConnection::receive() {
  auto receiving = socket_.receive();
  std::optional<http::WebSocketMessage> message = co_await std::move(receiving);
  if (!message) {
    throw_unless_normal_close(socket_);
    co_return std::nullopt;
  }
  AgentMessage received;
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
  auto run_body = [&](http::WebSocketClient& socket) -> awaitable<void> {
    FrameConnection connection(socket);
    co_await body(connection);
  };
  co_await http::with_websocket(std::move(url), std::move(socket_options), run_body);
}

}  // namespace platform::pipecat
