// An asynchronous client of the Anthropic API over `platform::http`.
//
//   platform::anthropic::ClientOptions options;
//   options.api_key = morv_core::SecretString("sk-ant-...");  // else ANTHROPIC_API_KEY
//   platform::anthropic::AsyncAnthropic client(std::move(options));
//   const Json params = {{"model", "claude-sonnet-4-6"}, {"max_tokens", 1024},
//                        {"messages", {{{"role", "user"}, {"content", "Hello"}}}},
//                        {"betas", {"files-api-2025-04-14"}}};
//   Json message = co_await client.beta().messages().create(params);
//   co_await client.close();
//
// Options left unset come from the environment as the Anthropic client
// library reads them: ANTHROPIC_API_KEY and ANTHROPIC_BASE_URL. Every request
// carries "x-api-key" and "anthropic-version". The client never retries:
// retry policy belongs to its caller, so `max_retries` must be 0. `timeout`
// bounds each network step of a request. Without a caller-owned
// `http_client` the client keeps an `HttpClient` of its own (a keep-alive
// pool) and closes it in `close()`; a caller-owned one is left open.
//
// Every service (beta messages, files and message batches, and models;
// skills later) is a small class over the shared `Transport`, which adds the
// base URL, the authentication and version headers and the request options
// ("betas" become the "anthropic-beta" header), and turns failures into the
// errors of errors.hpp.
//
// Throws: `morv_core::TypeError` when no API key is given or found (its
// message names ANTHROPIC_API_KEY), as the client library does;
// `morv_core::ValueError` for a max_retries other than 0;
// `morv_core::TypeError` for an unknown or mistyped keyword argument.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::http {
class HttpClient;
class ByteStream;
}  // namespace platform::http

namespace platform::anthropic {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kApiKeyVariable = "ANTHROPIC_API_KEY";

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  int max_retries = 0;
  http::Headers default_headers;
  std::shared_ptr<http::HttpClient> http_client;

  // The client's keyword arguments as a mapping: "api_key", "base_url" (text
  // or null), "timeout" (seconds), "max_retries", "default_headers" (an object
  // of texts). Any other name is a `morv_core::TypeError` naming it.
  static ClientOptions from_json(const morv_core::Json& kwargs);
};

// Per-request additions, taken out of a call's parameters by the services:
// "betas" (a list of texts, sent as one comma-separated "anthropic-beta"
// header), "extra_headers", "extra_query", "extra_body" (merged over the
// body) and "timeout" (seconds).
struct RequestOptions : provider::RequestOptions {
  std::vector<std::string> betas;

  // Removes the option members from `params` and returns them; TypeError for
  // a member of the wrong kind.
  static RequestOptions take_from(morv_core::Json& params);
};

// The HTTP plumbing shared by the services of one client.
class Transport {
 public:
  Transport(ClientOptions options, morv_core::SecretString api_key, std::string base_url);

  // Sends `body` as JSON to `path` (relative to the base URL, with its query)
  // and returns the response body parsed with the depth limit.
  boost::asio::awaitable<morv_core::Json> post(std::string_view path, http::QueryParams query,
                                               morv_core::Json body, RequestOptions options);
  // The same as `post`, with the 2xx answer's body left unparsed for a
  // reader that takes it straight from the text.
  boost::asio::awaitable<std::string> post_answer(std::string_view path, http::QueryParams query,
                                                  morv_core::Json body, RequestOptions options);
  // `post_answer` and `post_stream` for a body already written as JSON text,
  // sent as given with the same headers, checks and errors. A text body takes
  // no members, so `options.extra_body` must be empty (else ValueError).
  boost::asio::awaitable<std::string> post_answer_text(std::string_view path,
                                                       http::QueryParams query, std::string body,
                                                       RequestOptions options);
  boost::asio::awaitable<http::ByteStream> post_stream_text(std::string_view path,
                                                            http::QueryParams query,
                                                            std::string body,
                                                            RequestOptions options);
  boost::asio::awaitable<morv_core::Json> get(std::string_view path, RequestOptions options);
  // Any method with any body kind (multipart uploads, DELETE); the response
  // is read as by `post`. `options.extra_body` applies to JSON bodies only.
  boost::asio::awaitable<morv_core::Json> send(std::string method, std::string_view path,
                                               http::QueryParams query, http::RequestBody body,
                                               RequestOptions options);
  // Sends `body` and returns the response body once a 2xx head arrived; any
  // other status raises its status error.
  boost::asio::awaitable<http::ByteStream> post_stream(std::string_view path,
                                                       http::QueryParams query,
                                                       morv_core::Json body,
                                                       RequestOptions options);

  // A GET whose 2xx body is handed out as it arrives (file contents, batch
  // results), bounded by the HTTP client's read limits; any other status
  // raises its status error.
  boost::asio::awaitable<http::ByteStream> open_get(std::string_view path, http::QueryParams query,
                                                    RequestOptions options);

  const std::string& base_url() const noexcept { return builder_.base_url(); }
  void close() noexcept;
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  struct Prepared;
  Prepared prepare(std::string method, std::string_view path, http::QueryParams query,
                   morv_core::Json body, RequestOptions options, bool streaming) const;
  Prepared prepare_text(std::string_view path, http::QueryParams query, std::string body,
                        RequestOptions options, bool streaming) const;
  boost::asio::awaitable<morv_core::Json> send_json(Prepared prepared);
  // The body of a 2xx answer as it arrives; any other status raises.
  boost::asio::awaitable<http::ByteStream> open_body(Prepared prepared, std::string_view what);

  ClientOptions options_;
  provider::RequestBuilder builder_;
  provider::ProviderHttp http_;
};

class Beta;
class Models;
class BetaFiles;
class BetaMessageBatches;

class AsyncAnthropic {
 public:
  explicit AsyncAnthropic(ClientOptions options = {});
  ~AsyncAnthropic();
  AsyncAnthropic(const AsyncAnthropic&) = delete;
  AsyncAnthropic& operator=(const AsyncAnthropic&) = delete;

  Beta& beta() noexcept { return *beta_; }
  Models& models() noexcept { return *models_; }
  // The beta Files API (files.hpp) and Message Batches API (message_batches.hpp).
  BetaFiles& beta_files() noexcept { return *beta_files_; }
  BetaMessageBatches& beta_message_batches() noexcept { return *beta_message_batches_; }
  const std::string& base_url() const noexcept;
  Transport& transport() noexcept { return *transport_; }

  // Closes the client's own connections; later requests raise
  // `morv_core::RuntimeError`.
  boost::asio::awaitable<void> close();
  bool is_closed() const noexcept;

 private:
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<Beta> beta_;
  std::unique_ptr<Models> models_;
  std::unique_ptr<BetaFiles> beta_files_;
  std::unique_ptr<BetaMessageBatches> beta_message_batches_;
};

}  // namespace platform::anthropic
