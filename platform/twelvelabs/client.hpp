// A client of TwelveLabs' embedding API: single-input embeds, multi-input
// embeds and the video embedding tasks.
//
//   platform::twelvelabs::ClientOptions options = platform::twelvelabs::ClientOptions::read(
//       {{"timeout", 30.0}, {"base_url", "http://127.0.0.1:8080/v1.3"}});
//   options.api_key = morv_core::SecretString("tlk_...");
//   platform::twelvelabs::Client client(std::move(options));
//   const Json none = Json::object();
//   std::string text =
//       co_await client.embed_create("marengo3.0", EmbedInput::text("text", "a dog"), none);
//   const std::vector<std::string> scopes = {"video", "clip"};
//   Json task = co_await client.create_task(
//       "marengo3.0", EmbedInput::file("video_file", UploadSource::file("/data/v.mp4"),
//                                      "v.mp4", "video/mp4"),
//       scopes, none);
//   const std::string task_id = task["_id"];
//   const Json polling = {{"sleep_interval", 2}};
//   Json done = co_await client.wait_for_done(task_id, on_status, polling);
//   std::string result = co_await client.retrieve_task(task_id, none);
//
// Single inputs and task creations are multipart forms ("model_name", the
// input's field, then the extra fields) posted to "/embed" and
// "/embed/tasks", a file given by its source read while it is sent; multi-input embeds are JSON
// posted to "/embed-v2" with the model under "model_name". `wait_for_done` polls
// "/embed/tasks/<id>/status" every "sleep_interval" seconds (default 5) until the status is neither
// "pending", "queued" nor "processing", calling `on_status` with each answer,
// and gives up after "max_wait" seconds (default 3600). It waits on the
// caller's executor, so cancelling the caller ends the wait at once; no
// thread is held. Every request carries "x-api-key".
//
// Throws: a `RawProviderError` named as TwelveLabs' client library names its
// errors ("twelvelabs.RateLimitError" for 429, "twelvelabs.APITimeoutError",
// "twelvelabs.APIConnectionError"), carrying the status, the parsed body and
// the body's message; `morv_core::TimeoutError` when "max_wait" passes;
// `morv_core::JSONDecodeError` for a body that is not JSON;
// `morv_core::TypeError` for an option or a parameter it does not take.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/request.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::twelvelabs {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.twelvelabs.io/v1.3";

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> max_retries;
  http::Headers default_headers;

  // "api_key", "base_url", "timeout" (seconds), "max_retries" (0 only:
  // retries are the caller's) and "default_headers"; TypeError for any
  // other name.
  static ClientOptions read(const morv_core::Json& kwargs);
};

// The one input of an embed or a task: a text field ("text", "image_url",
// "video_url", ...) or a file field ("image_file", "video_file", ...).
struct EmbedInput {
  std::string field;
  std::string value;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  // A file's bytes read while the form is sent, in place of `value`.
  std::optional<http::UploadSource> source = std::nullopt;

  static EmbedInput text(std::string field, std::string value);
  static EmbedInput file(std::string field, std::string bytes, std::string filename,
                         std::string content_type);
  // A file sent piece by piece: one on disk (`http::UploadSource::file`) or
  // bytes held elsewhere (`http::UploadSource::bytes`), never copied whole.
  static EmbedInput file(std::string field, http::UploadSource source, std::string filename,
                         std::string content_type);
};

using StatusCallback = std::function<void(const morv_core::Json& task)>;

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // `extra` holds further form fields (texts, numbers, booleans or lists of
  // them); a name the call sets itself is a TypeError.
  // The embedding answers come back as their bodies, for the caller to read
  // the vectors straight into place.
  boost::asio::awaitable<std::string> embed_create(std::string_view model_name, EmbedInput input,
                                                   const morv_core::Json& extra);
  boost::asio::awaitable<std::string> embed_v2_create(std::string_view model,
                                                      std::string_view input_type,
                                                      const morv_core::Json& multi_input,
                                                      const morv_core::Json& extra);
  boost::asio::awaitable<morv_core::Json> create_task(std::string_view model_name, EmbedInput input,
                                                      const std::vector<std::string>& scopes,
                                                      const morv_core::Json& extra);
  boost::asio::awaitable<morv_core::Json> wait_for_done(std::string_view task_id,
                                                        const StatusCallback& callback,
                                                        const morv_core::Json& params);
  boost::asio::awaitable<std::string> retrieve_task(std::string_view task_id,
                                                    const morv_core::Json& params);

  const std::string& base_url() const noexcept { return requests_.base_url(); }
  void close() noexcept;

 private:
  boost::asio::awaitable<morv_core::Json> send(http::HttpRequest request);
  boost::asio::awaitable<std::string> send_for_body(http::HttpRequest request);
  // A request to `path` under the base URL, its body set by the caller.
  http::HttpRequest post(std::string_view path) const;
  http::HttpRequest get(std::string_view path) const;

  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::twelvelabs
