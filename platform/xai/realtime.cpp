/*
 * Builds the voice agent's client events as JSON and sends them over a websocket that the
 * connection borrows, and reads the server's messages back. The event methods differ only in the
 * object they build; they all go through send_event, which writes the text before it touches the
 * socket. Sending an event does not wait for the server's reply, which arrives through the receive
 * methods. The free functions at the end shape tool declarations and results, and open a
 * connection around a caller's coroutine.
 */
#include "platform/xai/realtime.hpp"

#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/http/url.hpp"
#include "platform/http/websocket_client.hpp"

namespace platform::xai {

using boost::asio::awaitable;
using morv_core::Json;

std::string realtime_url(std::string_view base_url, std::string_view model) {
  return http::append_query(base_url, {{"model", std::string(model)}});
}

std::string realtime_wire_text(const Json& value) {
  return morv_core::json_dumps(value);
}

awaitable<void> RealtimeConnection::send_event(const Json& event) {
  // A local of the coroutine, so the text stays alive in its frame until the send has completed.
  const std::string text = realtime_wire_text(event);
  auto sending = socket_.send_text(text);
  co_await std::move(sending);
}

awaitable<void> RealtimeConnection::session_update(const Json& session) {
  // An awaitable starts only when it is awaited, so `session` is copied here and not at the call;
  // the caller's object must live until then.
  const Json event{{"type", "session.update"}, {"session", session}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::input_audio_buffer_append(std::string_view pcm) {
  // Audio is arbitrary bytes, which a JSON string cannot carry, hence base64. It grows by a third:
  // 480 bytes become 640 characters.
  const Json event{{"type", "input_audio_buffer.append"}, {"audio", morv_core::base64_encode(pcm)}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::user_text_message(std::string_view text) {
  const Json part{{"type", "input_text"}, {"text", text}};
  // Json::array keeps the single part inside a list. This event only adds the message;
  // response_create is a separate event.
  const Json item{{"type", "message"}, {"role", "user"}, {"content", Json::array({part})}};
  const Json event{{"type", "conversation.item.create"}, {"item", item}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::response_create() {
  const Json event{{"type", "response.create"}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::response_cancel() {
  const Json event{{"type", "response.cancel"}};
  co_await send_event(event);
}

awaitable<void> RealtimeConnection::function_call_output(std::string_view call_id,
                                                         const Json& result) {
  // Written before the event, so that a result JSON cannot hold fails before
  // anything is sent.
  std::string output = realtime_wire_text(result);
  // "output" holds JSON as text, not as a nested object, so the result is encoded twice: {"ok":
  // true} travels as "{\"ok\": true}".
  const Json item{
      {"type", "function_call_output"}, {"call_id", call_id}, {"output", std::move(output)}};
  const Json event{{"type", "conversation.item.create"}, {"item", item}};
  co_await send_event(event);
}

awaitable<std::optional<std::string_view>> RealtimeConnection::receive_view() {
  auto receiving = socket_.receive_view();
  std::optional<http::WebSocketMessageView> message = co_await std::move(receiving);
  if (!message) {
    // The end of the connection is reported as no value only if this check returns; otherwise its
    // exception reaches the caller.
    http::raise_unless_closed_normally(socket_);
    co_return std::nullopt;
  }
  co_return message->data;
}

awaitable<std::optional<std::string>> RealtimeConnection::receive() {
  auto receiving = socket_.receive();
  std::optional<http::WebSocketMessage> message = co_await std::move(receiving);
  if (!message) {
    http::raise_unless_closed_normally(socket_);
    co_return std::nullopt;
  }
  // Moved out of the message, so the caller owns the text and may keep it across later receives,
  // unlike the result of receive_view.
  co_return std::move(message->data);
}

awaitable<void> RealtimeConnection::close() {
  co_await socket_.close();
}

Json realtime_function_declaration(const morv_core::Tool& tool) {
  // A tool without a description gets an explicit null, so the member is present either way.
  return Json{{"type", "function"},
              {"name", tool.name()},
              {"description", tool.description() ? Json(*tool.description()) : Json()},
              {"parameters", tool.input_schema()}};
}

Json realtime_tool_output(Json value) {
  return Json{{"output", std::move(value)}};
}

Json realtime_tool_error(std::string_view name) {
  std::string text = "Tool '";
  text += name;
  text += "' execution failed";
  return Json{{"error", std::move(text)}};
}

awaitable<void> with_realtime_connection(const morv_core::SecretString& api_key,
                                         std::string_view model, RealtimeOptions options,
                                         std::function<awaitable<void>(RealtimeConnection&)> body) {
  // `options` and `body` are held by value in this coroutine, but `api_key` and `model` are not:
  // what they refer to must outlive the call until it is awaited.
  std::string url = realtime_url(options.base_url, model);
  co_await http::with_bearer_websocket(std::move(url), api_key, std::move(options.tls),
                                       options.max_message_size, std::move(body));
}

}  // namespace platform::xai
