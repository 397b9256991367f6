// The Live API of Gen AI: one realtime conversation with a Gemini Live model
// over a websocket, with an API key (Gemini Developer API) or a service
// account (Vertex AI).
//
//   LiveClient live(ClientOptions{.api_key = key});
//   morv_core::Json config = {{"response_modalities", {"AUDIO"}}};
//   co_await live.connect("gemini-live-2.5-flash-preview", config,
//                         [&](LiveSession& session) -> awaitable<void> {
//     co_await session.send_text("Hello");
//     for (;;) handle(co_await session.receive());
//   });
//
// `connect` opens the websocket, sends the setup built from the live-connect
// configuration (live_messages.hpp), waits for the service's "setupComplete",
// runs the body with the open session and closes the connection on every
// path. With an API key the key travels as the query parameter "key" of
// wss://generativelanguage.googleapis.com/ws/google.ai.generativelanguage.
// v1beta.GenerativeService.BidiGenerateContent (a key left out comes from the
// environment, as for `Client`); with a service account an access token from
// the `ServiceAccountTokenSource` travels as "Authorization: Bearer" to
// wss://{location}-aiplatform.googleapis.com/ws/google.cloud.aiplatform.
// v1beta1.LlmBidiService/BidiGenerateContent and the model is named by its
// full resource name. `ClientOptions::base_url` replaces the address
// (http/https read as ws/wss). No message of this module carries the key or
// the token; the URL is shown with its query left out.
//
// `receive` yields the next server message. A frame that is no JSON object
// raises `LiveMessageError` and the session stays usable; a connection the
// service closed raises "websockets.exceptions.ConnectionClosedOK" (codes
// 1000 and 1001) or "...ConnectionClosedError" with the service's close code
// and reason, which is where the service says why it refused a setup.
// Messages are bounded by `LiveOptions::max_message_size`.
//
// Throws (construction): `morv_core::ValueError` when no key is given or
// found, Vertex mode lacks service-account credentials or a project, or the
// location is not one. Throws (connect): the websocket client's errors;
// `platform::RawProviderError` "builtins.TimeoutError" when no
// "setupComplete" comes within `LiveOptions::setup_timeout`, and
// "google.genai.errors.APIError" when the first answer is something else.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/live_messages.hpp"
#include "platform/http/tls_options.hpp"

namespace platform::http {
class WebSocketClient;
}  // namespace platform::http

namespace platform::google_genai {

inline constexpr std::string_view kLiveGenAiPath =
    "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent";
inline constexpr std::string_view kLiveVertexPath =
    "/ws/google.cloud.aiplatform.v1beta1.LlmBidiService/BidiGenerateContent";

struct LiveOptions {
  // Largest message taken from the service; a larger one fails the connection.
  std::size_t max_message_size = std::size_t{16} << 20;
  // Bounds opening the websocket, and then the wait for "setupComplete".
  std::chrono::milliseconds open_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds setup_timeout{std::chrono::seconds(30)};
  http::TlsOptions tls;
};

class LiveSession {
 public:
  explicit LiveSession(http::WebSocketClient& socket) : socket_(socket) {}

  boost::asio::awaitable<void> send_text(std::string_view text);
  boost::asio::awaitable<void> send_audio(const LiveBlob& audio);
  boost::asio::awaitable<void> send_video(const LiveBlob& video);
  // Each response {"id", "name", "response", "scheduling"}.
  boost::asio::awaitable<void> send_tool_response(const morv_core::Json& function_responses);
  boost::asio::awaitable<LiveServerMessage> receive();
  // The closing handshake (1000). A pending `receive` then raises the closed
  // connection's error, which `closing()` tells apart from the service's own.
  boost::asio::awaitable<void> close();
  bool closing() const { return closing_; }

 private:
  http::WebSocketClient& socket_;
  bool closing_ = false;
};

class LiveClient {
 public:
  explicit LiveClient(ClientOptions options, LiveOptions live_options = {});

  boost::asio::awaitable<void> connect(
      std::string model, morv_core::Json config,
      std::function<boost::asio::awaitable<void>(LiveSession&)> body);

  bool is_vertex() const noexcept { return token_source_ != nullptr; }
  // The websocket address without its query: safe to show.
  const std::string& endpoint() const noexcept { return endpoint_; }
  // "models/<model>" or the Vertex AI resource name of the model.
  std::string model_resource(std::string_view model) const;

 private:
  ClientOptions options_;
  LiveOptions live_options_;
  std::optional<morv_core::SecretString> api_key_;
  std::shared_ptr<ServiceAccountTokenSource> token_source_;
  std::string project_;
  std::string location_;
  std::string endpoint_;
};

}  // namespace platform::google_genai
