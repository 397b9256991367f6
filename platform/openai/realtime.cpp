/*
 * Builds the websocket address, opens the connection for a caller's coroutine, and translates
 * between JSON events and text messages. The public senders wrap their argument in an object with
 * a "type" and pass it to send_event; none of them reads a reply, which arrives through the
 * receive calls.
 */
#include "platform/openai/realtime.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/http/url.hpp"
#include "platform/openai/client.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::openai {

using boost::asio::awaitable;
using morv_core::Json;

std::string realtime_url(std::string_view base_url, std::string_view model) {
  // Parsing first rejects what is no http(s) URL before any rewriting.
  const http::Url parsed = http::Url::parse(base_url);
  std::string url = provider::without_trailing_slashes(std::string(base_url));
  url.replace(0, parsed.scheme.size(), parsed.is_tls() ? "wss" : "ws");
  return http::append_query(url + "/realtime", {{"model", std::string(model)}});
}

awaitable<void> RealtimeConnection::send_event(const Json& event) {
  co_await socket_.send_text(event.dump());
}

awaitable<void> RealtimeConnection::session_update(Json session) {
  const Json event{{"type", "session.update"}, {"session", std::move(session)}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::conversation_item_create(Json item) {
  const Json event{{"type", "conversation.item.create"}, {"item", std::move(item)}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::response_create() {
  const Json event{{"type", "response.create"}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::input_audio_buffer_append(std::string audio_base64) {
  const Json event{{"type", "input_audio_buffer.append"}, {"audio", std::move(audio_base64)}};
  co_await send_event(event);
}

awaitable<std::optional<std::string>> RealtimeConnection::receive() {
  std::optional<http::WebSocketMessage> message = co_await socket_.receive();
  if (!message) {
    // This raises for any other kind of ending, so an empty result can only mean a normal close.
    http::raise_unless_closed_normally(socket_);
    co_return std::nullopt;
  }
  co_return std::move(message->data);
}

awaitable<std::optional<std::string_view>> RealtimeConnection::receive_view() {
  std::optional<http::WebSocketMessageView> message = co_await socket_.receive_view();
  if (!message) {
    http::raise_unless_closed_normally(socket_);
    co_return std::nullopt;
  }
  co_return message->data;
}

awaitable<void> RealtimeConnection::close() {
  co_await socket_.close();
}

awaitable<void> with_realtime_connection(const morv_core::SecretString& api_key,
                                         std::string_view model, RealtimeOptions options,
                                         std::function<awaitable<void>(RealtimeConnection&)> body) {
  // An option that is set wins without the environment being read; the built-in default applies
  // only when both are absent.
  const std::string base_url =
      options.base_url
          ? *options.base_url
          : provider::environment_value("OPENAI_BASE_URL").value_or(std::string(kDefaultBaseUrl));
  // The address is worked out before connecting, so an unusable base URL raises without body ever
  // running. Both api_key and model are borrowed and must outlive the awaited call.
  std::string url = realtime_url(base_url, model);
  co_await http::with_bearer_websocket(std::move(url), api_key, std::move(options.tls),
                                       options.max_message_size, std::move(body));
}

}  // namespace platform::openai
