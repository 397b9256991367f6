/*
 * Opens a realtime conversation with a Gemini model over a websocket and runs the caller's
 * function inside it. The constructor settles the credential, project, location and address once;
 * each connection then builds its setup message, adds the token or key, sends the setup as the
 * first frame and waits for the confirmation before the session exists. The session only borrows
 * the socket, so it must not be used after the caller's function returns. Provider errors leaving
 * the connection are rebuilt with the credential masked.
 */
#include "platform/google_genai/live.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>
#include <variant>

#include "morv_core/errors.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/http/url.hpp"
#include "platform/http/websocket_client.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::google_genai {

namespace asio = boost::asio;
using asio::awaitable;
using morv_core::Json;

namespace {

constexpr std::string_view kLiveMissingKey =
    "Missing key inputs argument! To use the Google AI API, provide (`api_key`) arguments. To "
    "use the Google Cloud API, provide (`vertexai`, `project` & `location`) arguments.";
constexpr std::string_view kLiveApiError = "google.genai.errors.APIError";

// The location becomes part of the host name that receives the token.
std::string live_checked_location(const std::string& location) {
  // The emptiness test comes first because front() and back() need at least one character. Dots
  // and slashes fail the loop below, so a location cannot change which domain the host belongs to:
  // "us-central1" passes, "us.central1" throws.
  bool valid = !location.empty() && location.size() <= 63 && location.front() != '-' &&
               location.back() != '-';
  for (const char c : location) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!valid) {
    throw morv_core::ValueError("Invalid location: '" + location +
                                "'. A location has only lower-case letters, digits and hyphens.");
  }
  return location;
}

// http(s) base addresses name the same host as ws(s).
std::string live_socket_base(std::string base) {
  base = provider::without_trailing_slashes(std::move(base));
  if (base.rfind("https://", 0) == 0) {
    return "wss://" + base.substr(8);
  }
  if (base.rfind("http://", 0) == 0) {
    return "ws://" + base.substr(7);
  }
  return base;
}

RawProviderError live_closed_error(const http::WebSocketClient& socket, std::string_view when) {
  const auto status = socket.close_status();
  // 1006 is the websocket code for a connection that ended without a close frame, used here when
  // no status is known. It is not one of the normal codes below, so it yields the
  // ConnectionClosedError class.
  const std::uint16_t code = status ? status->code : 1006;
  std::string message = "The Live service closed the connection" + std::string(when) + " (code " +
                        std::to_string(code);
  if (status && !status->reason.empty()) {
    message += ": " + status->reason;
  }
  message += ").";
  const bool normal = code == 1000 || code == 1001;
  return http::transport_error(
      normal ? http::class_path::kWsConnectionClosedOK : http::class_path::kWsConnectionClosedError,
      std::move(message));
}

void live_replace_all(std::string& text, const std::string& secret) {
  // An empty string is found at every position, so without this return the loop would insert masks
  // forever.
  if (secret.empty()) {
    return;
  }
  // The search resumes behind the inserted mask, so the mask itself is never scanned again.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + morv_core::SecretString::kMask.size())) {
    text.replace(at, secret.size(), morv_core::SecretString::kMask);
  }
}

// A peer may echo what it was sent; the key never leaves in an error.
RawProviderError live_without_secret(const RawProviderError& error, const std::string& secret) {
  RawProviderErrorInfo info = error.info();
  live_replace_all(info.message, secret);
  live_replace_all(info.body_text, secret);
  // The structured body is searched in its printed form and dropped whole on a match, while the
  // two text fields above keep the rest of their wording.
  if (info.body) {
    std::string body = info.body->dump();
    if (body.find(secret) != std::string::npos) {
      info.body.reset();
    }
  }
  return RawProviderError(std::move(info));
}

awaitable<void> live_await_setup_complete(http::WebSocketClient& socket,
                                          std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto frame_read = socket.receive();
  auto deadline = timer.async_wait(asio::use_awaitable);
  // The first of the two to succeed decides the result and the other is cancelled. Index 0 holds
  // the frame and index 1 means the timer ran out.
  auto answer = co_await (std::move(frame_read) || std::move(deadline));
  if (answer.index() == 1) {
    throw http::transport_error(http::class_path::kTimeoutError,
                                "The Live service did not answer the setup in time.");
  }
  const std::optional<http::WebSocketMessage>& frame = std::get<0>(answer);
  if (!frame) {
    throw live_closed_error(socket, " before the setup was complete");
  }
  // A frame that is no JSON object throws from the parser; the check below handles well-formed
  // messages of another kind.
  const LiveServerMessage message = parse_live_server_message(frame->data);
  if (!message.setup_complete) {
    RawProviderErrorInfo info;
    info.class_path = std::string(kLiveApiError);
    info.message = "The Live service answered the setup without \"setupComplete\".";
    throw RawProviderError(std::move(info));
  }
}

}  // namespace

awaitable<void> LiveSession::send_text(std::string_view text) {
  // The view must stay valid until the awaitable starts running. From here the text lives in a
  // string owned by this coroutine.
  std::string message = live_text_input(text);
  co_await socket_.send_text(std::move(message));
}

awaitable<void> LiveSession::send_audio(const LiveBlob& audio) {
  std::string message = live_blob_input("audio", audio);
  co_await socket_.send_text(std::move(message));
}

awaitable<void> LiveSession::send_video(const LiveBlob& video) {
  std::string message = live_blob_input("video", video);
  co_await socket_.send_text(std::move(message));
}

awaitable<void> LiveSession::send_tool_response(const Json& function_responses) {
  std::string message = live_tool_response(function_responses);
  co_await socket_.send_text(std::move(message));
}

awaitable<LiveServerMessage> LiveSession::receive() {
  std::optional<http::WebSocketMessage> frame = co_await socket_.receive();
  if (!frame) {
    throw live_closed_error(socket_, "");
  }
  co_return parse_live_server_message(frame->data);
}

awaitable<void> LiveSession::close() {
  // Set before the handshake is awaited, so a pending `receive` that fails meanwhile already finds
  // `closing()` true.
  closing_ = true;
  co_await socket_.close();
}

LiveClient::LiveClient(ClientOptions options, LiveOptions live_options)
    : options_(std::move(options)), live_options_(std::move(live_options)) {
  if (options_.vertexai) {
    if (!options_.credentials) {
      throw morv_core::ValueError("Vertex AI needs service-account credentials (`credentials`).");
    }
    // A given project wins over the key file's. One given as an empty string still counts as
    // given, so it throws below instead of falling back.
    project_ = options_.project.value_or(options_.credentials->project_id.value_or(""));
    if (project_.empty()) {
      throw morv_core::ValueError(
          "Vertex AI needs a project: give `project` or a key file with \"project_id\".");
    }
    location_ = live_checked_location(options_.location.value_or(std::string(kDefaultLocation)));
    // "us-central1" gives "us-central1-aiplatform.googleapis.com"; "global" has no regional
    // prefix.
    const std::string host = location_ == "global" ? "aiplatform.googleapis.com"
                                                   : location_ + "-aiplatform.googleapis.com";
    endpoint_ = live_socket_base(options_.base_url.value_or("wss://" + host)) +
                std::string(kLiveVertexPath);
    // This branch must leave a token source set: `is_vertex` and `connect` tell the two modes
    // apart by that pointer, not by the option.
    token_source_ = options_.token_source;
    if (!token_source_) {
      http::ClientOptions http_options;
      http_options.timeout = options_.timeout;
      http_options.max_idle_per_host = 0;
      http_options.tls = live_options_.tls;
      TokenSourceOptions token_options;
      token_options.clock = options_.clock;
      token_options.timeout = options_.timeout;
      token_source_ = std::make_shared<ServiceAccountTokenSource>(
          *options_.credentials, std::make_shared<http::HttpClient>(std::move(http_options)),
          std::move(token_options));
    }
  } else {
    api_key_ = options_.api_key;
    // An empty key is treated like a missing one and gives way to the environment.
    if (!api_key_ || api_key_->empty()) {
      api_key_ = api_key_from_environment(options_.environment);
    }
    if (!api_key_) {
      throw morv_core::ValueError(std::string(kLiveMissingKey));
    }
    endpoint_ = live_socket_base(options_.base_url.value_or(std::string(kDefaultGenAiBaseUrl))) +
                std::string(kLiveGenAiPath);
  }
}

std::string LiveClient::model_resource(std::string_view model) const {
  // The prefix is removed first so that both spellings give one result. In Vertex mode with
  // project "p" and location "global", "models/m" and "m" both become
  // "projects/p/locations/global/publishers/google/models/m"; a name starting with "projects/" is
  // returned whole. Otherwise both become "models/m".
  if (model.rfind("models/", 0) == 0) {
    model.remove_prefix(7);
  }
  if (is_vertex()) {
    if (model.rfind("projects/", 0) == 0) {
      return std::string(model);
    }
    return "projects/" + project_ + "/locations/" + location_ + "/publishers/google/models/" +
           std::string(model);
  }
  return "models/" + std::string(model);
}

awaitable<void> LiveClient::connect(std::string model, Json config,
                                    std::function<awaitable<void>(LiveSession&)> body) {
  // Built before the token is fetched or the socket opened, so a bad configuration fails without
  // network traffic.
  Json setup = live_setup(model_resource(model), config);
  http::WebSocketOptions socket_options;
  socket_options.max_message_size = live_options_.max_message_size;
  socket_options.open_timeout = live_options_.open_timeout;
  socket_options.tls = live_options_.tls;
  // The key is added to this copy, which keeps `endpoint_` free of it.
  std::string url = endpoint_;
  std::string secret;
  if (token_source_) {
    morv_core::SecretString token = co_await token_source_->token();
    secret = token.reveal();
    socket_options.headers.add("Authorization", "Bearer " + token.reveal());
  } else {
    secret = api_key_->reveal();
    url += "?key=" + http::form_escape(api_key_->reveal());
  }
  // Capturing by reference works because this coroutine awaits the whole connection, keeping its
  // locals alive meanwhile.
  std::function<awaitable<void>(http::WebSocketClient&)> session_body =
      [&](http::WebSocketClient& socket) -> awaitable<void> {
    // Invalid UTF-8 in the configuration is sent as replacement characters instead of throwing.
    std::string first = setup.dump(-1, ' ', false, Json::error_handler_t::replace);
    co_await socket.send_text(std::move(first));
    co_await live_await_setup_complete(socket, live_options_.setup_timeout);
    LiveSession session(socket);
    co_await body(session);
  };
  std::exception_ptr failure;
  try {
    co_await http::with_websocket(std::move(url), std::move(socket_options), session_body);
  } catch (const RawProviderError& error) {
    // A RawProviderError thrown by `body` that arrives here is treated the same and leaves as a
    // plain RawProviderError, without any derived type. Other exceptions pass through unchanged.
    failure = std::make_exception_ptr(live_without_secret(error, secret));
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace platform::google_genai
