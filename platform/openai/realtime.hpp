// The OpenAI Realtime API's websocket: one connection per conversation, the
// client events a session sends and the server events it reads.
//
//   const Json session = {{"type", "realtime"}};
//   RealtimeOptions options;
//   co_await with_realtime_connection(key, "gpt-realtime", options,
//       [&](RealtimeConnection& connection) -> awaitable<void> {
//         co_await connection.session_update(session);
//         co_await connection.input_audio_buffer_append(base64_of_pcm24k);
//         platform::RealtimeEventReader reader;
//         while (auto message = co_await connection.receive_view()) {
//           if (reader.read_in_place(*message, platform::http::kWebSocketMessagePadding) &&
//               reader.type().is_text()) { /* ... reader.type().text ... */ }
//         }
//       });
//
// The address is the base URL (the option, else OPENAI_BASE_URL, else
// https://api.openai.com/v1) with its scheme turned into ws/wss and
// "/realtime?model=<model>" appended, the model percent-encoded. The key
// travels only in the handshake's Authorization header; TLS peers are
// verified. A server message larger than `max_message_size` fails the
// connection. `receive` hands out each message's text (JSON arrives in text
// or binary frames) and no value once the server closed normally;
// `receive_view` hands it out where the connection read it, valid until the
// next receive and followed by `http::kWebSocketMessagePadding` readable
// bytes (for `platform::RealtimeEventReader`). The websocket client's errors
// pass through unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/tls_options.hpp"
#include "platform/http/websocket_client.hpp"

namespace platform::openai {

struct RealtimeOptions {
  std::optional<std::string> base_url;
  http::TlsOptions tls;
  // Audio deltas are small; a far larger message is a fault, not audio.
  std::size_t max_message_size = std::size_t{16} << 20;
};

// "wss://api.openai.com/v1/realtime?model=gpt-realtime" for the default base.
// Raises `morv_core::ValueError` for a base URL that is not http(s).
std::string realtime_url(std::string_view base_url, std::string_view model);

class RealtimeConnection {
 public:
  explicit RealtimeConnection(http::WebSocketClient& socket) : socket_(socket) {}

  boost::asio::awaitable<void> session_update(morv_core::Json session);
  boost::asio::awaitable<void> conversation_item_create(morv_core::Json item);
  boost::asio::awaitable<void> response_create();
  boost::asio::awaitable<void> input_audio_buffer_append(std::string audio_base64);
  boost::asio::awaitable<std::optional<std::string>> receive();
  boost::asio::awaitable<std::optional<std::string_view>> receive_view();
  // The closing handshake (1000); a pending `receive` then sees the end.
  boost::asio::awaitable<void> close();

 private:
  boost::asio::awaitable<void> send_event(const morv_core::Json& event);

  http::WebSocketClient& socket_;
};

// Opens the connection, runs `body` with it and closes it on every path.
boost::asio::awaitable<void> with_realtime_connection(
    const morv_core::SecretString& api_key, std::string_view model, RealtimeOptions options,
    std::function<boost::asio::awaitable<void>(RealtimeConnection&)> body);

}  // namespace platform::openai
