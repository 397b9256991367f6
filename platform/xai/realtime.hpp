// The xAI voice agent's websocket: one connection per conversation, the
// client events a session sends and the server messages it reads.
//
//   RealtimeOptions options;
//   co_await with_realtime_connection(key, "grok-voice-think-fast-1.0", options,
//       [&](RealtimeConnection& connection) -> awaitable<void> {
//         co_await connection.session_update(session);
//         co_await connection.user_text_message("Hello!");
//         co_await connection.response_create();
//         while (auto message = co_await connection.receive()) { /* ... */ }
//       });
//
// Every client event is one text message holding one JSON object written as
// Python's `json.dumps` writes it by default: members in the order given
// below, ", " between members, ": " after each key, no line breaks, and every
// character outside ASCII as a `\uXXXX` escape, so the service always
// receives pure ASCII. A value that JSON cannot hold (bytes) raises TypeError
// before anything is sent.
//
// The address is the base URL with "?model=<model>" appended, the model
// percent-encoded. The key travels only in the handshake's "Authorization:
// Bearer" header; TLS peers are verified. A server message larger than
// `max_message_size` fails the connection. `receive` hands out each message's
// text (text or binary frames alike) and no value once the server closed
// normally; `receive_view` hands it out where the connection read it, valid
// until the next receive and followed by `http::kWebSocketMessagePadding`
// readable bytes. The websocket client's errors pass through unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/tool.hpp"
#include "platform/http/tls_options.hpp"

namespace platform::http {
class WebSocketClient;
}  // namespace platform::http

namespace platform::xai {

inline constexpr std::string_view kRealtimeBaseUrl = "wss://api.x.ai/v1/realtime";

struct RealtimeOptions {
  // A ws:// or wss:// address.
  std::string base_url = std::string(kRealtimeBaseUrl);
  http::TlsOptions tls;
  // Audio deltas are small; a far larger message is a fault, not audio.
  std::size_t max_message_size = std::size_t{16} << 20;
};

// "wss://api.x.ai/v1/realtime?model=<model>" for the default base.
std::string realtime_url(std::string_view base_url, std::string_view model);

// One JSON value as the protocol writes it.
std::string realtime_wire_text(const morv_core::Json& value);

class RealtimeConnection {
 public:
  explicit RealtimeConnection(http::WebSocketClient& socket) : socket_(socket) {}

  // {"type": "session.update", "session": <session>}
  boost::asio::awaitable<void> session_update(const morv_core::Json& session);
  // {"type": "input_audio_buffer.append", "audio": <standard base64 of pcm>}
  boost::asio::awaitable<void> input_audio_buffer_append(std::string_view pcm);
  // {"type": "conversation.item.create", "item": {"type": "message", "role":
  // "user", "content": [{"type": "input_text", "text": <text>}]}}
  boost::asio::awaitable<void> user_text_message(std::string_view text);
  // {"type": "response.create"}
  boost::asio::awaitable<void> response_create();
  // {"type": "response.cancel"}
  boost::asio::awaitable<void> response_cancel();
  // {"type": "conversation.item.create", "item": {"type":
  // "function_call_output", "call_id": <call_id>, "output": <JSON text of
  // result>}}
  boost::asio::awaitable<void> function_call_output(std::string_view call_id,
                                                    const morv_core::Json& result);
  boost::asio::awaitable<std::optional<std::string>> receive();
  boost::asio::awaitable<std::optional<std::string_view>> receive_view();
  // The closing handshake (1000); a pending `receive` then sees the end.
  boost::asio::awaitable<void> close();

 private:
  boost::asio::awaitable<void> send_event(const morv_core::Json& event);

  http::WebSocketClient& socket_;
};

// {"type": "function", "name", "description", "parameters"}: flat, not nested
// in a "function" object.
morv_core::Json realtime_function_declaration(const morv_core::Tool& tool);
// {"output": <value>} for a tool that ran.
morv_core::Json realtime_tool_output(morv_core::Json value);
// {"error": "Tool '<name>' execution failed"}; the tool's own failure text
// never reaches the service.
morv_core::Json realtime_tool_error(std::string_view name);

// Opens the connection, runs `body` with it and closes it on every path.
boost::asio::awaitable<void> with_realtime_connection(
    const morv_core::SecretString& api_key, std::string_view model, RealtimeOptions options,
    std::function<boost::asio::awaitable<void>(RealtimeConnection&)> body);

}  // namespace platform::xai
