// An asynchronous client of the OpenAI API over `platform::http`.
//
//   platform::openai::ClientOptions options;
//   options.api_key = morv_core::SecretString("sk-...");   // else OPENAI_API_KEY
//   platform::openai::AsyncOpenAI client(std::move(options));
//   const Json body = {{"model", "gpt-5-nano"}, {"input", "Say hello"}};
//   Json response = co_await client.responses().create(body);
//   co_await client.close();
//
// Options left unset come from the environment as the OpenAI client library
// reads it: OPENAI_API_KEY, OPENAI_BASE_URL, OPENAI_ORG_ID, OPENAI_PROJECT_ID.
// An empty `api_key` (a local server that needs none) sends no Authorization
// header and is not replaced from the environment.
// The client never retries: retry policy belongs to its caller, so
// `max_retries` must be 0. `timeout` bounds each network step of a request.
// Without a caller-owned `http_client` the client keeps an `HttpClient` of its
// own (a keep-alive pool) and closes it in `close()`; a caller-owned one is
// left open.
//
// Every service (responses, chat completions, files, batches, vector stores,
// embeddings) is a small class over the shared `Transport`,
// which adds the base URL, the authentication and organisation headers and
// the request options, and turns failures into the errors of errors.hpp.
// Extra headers, query parameters and body members travel as
// `RequestOptions`, never as members of the request parameters.
//
// Throws: the "openai.OpenAIError" `RawProviderError` when no API key is
// given or found; `morv_core::ValueError` for a max_retries other than 0.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"
#include "platform/openai/events.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::openai {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  int max_retries = 0;
  http::Headers default_headers;
  std::shared_ptr<http::HttpClient> http_client;

  // The client's keyword arguments as a mapping: "api_key", "base_url",
  // "organization", "project" (text or null), "timeout" (seconds),
  // "max_retries", "default_headers" (an object of texts). Any other name is a
  // `morv_core::TypeError` naming it, as a keyword argument would be.
  static ClientOptions from_json(const morv_core::Json& kwargs);
};

// Per-request additions. `extra_body` members are merged over the parameters
// (a repeated member keeps its place and takes the extra value).
using RequestOptions = provider::RequestOptions;

// The HTTP plumbing shared by the services of one client.
class Transport {
 public:
  Transport(ClientOptions options, morv_core::SecretString api_key, std::string base_url);

  // Sends `body` as JSON to `path` (relative to the base URL) and returns the
  // response body parsed; raises the errors of errors.hpp.
  boost::asio::awaitable<morv_core::Json> post(std::string_view path, morv_core::Json body,
                                               const RequestOptions& options);
  boost::asio::awaitable<morv_core::Json> get(std::string_view path, const RequestOptions& options);
  // The same as `post`, with the 2xx answer's body left unparsed for a
  // reader that takes it straight from the text.
  boost::asio::awaitable<std::string> post_answer(std::string_view path, morv_core::Json body,
                                                  const RequestOptions& options);
  // Sends a body the caller encoded (a large request built without a JSON
  // tree) and returns the whole 2xx answer unparsed; raises as `post`.
  boost::asio::awaitable<http::HttpResponse> post_raw(std::string_view path, http::RawBody body,
                                                      const RequestOptions& options);
  // `post_answer` and `open_stream` for a JSON body the caller wrote as text
  // (a request built without a tree). ValueError when `options` carries an
  // extra body, which only a tree can take.
  boost::asio::awaitable<std::string> post_answer_text(std::string_view path, std::string body,
                                                       const RequestOptions& options);
  boost::asio::awaitable<http::ByteStream> open_stream_text(std::string_view path, std::string body,
                                                            const RequestOptions& options);
  // Sends `body` and returns the response's server events once the head
  // arrived; a status of 400 or more raises its status error.
  boost::asio::awaitable<EventStream> post_stream(std::string_view path, morv_core::Json body,
                                                  const RequestOptions& options);
  // The same, handing out the raw body for services whose events differ.
  boost::asio::awaitable<http::ByteStream> open_stream(std::string_view path, morv_core::Json body,
                                                       const RequestOptions& options);
  // Any method with any body (a multipart upload, none for DELETE); returns
  // the response body parsed.
  boost::asio::awaitable<morv_core::Json> send(std::string method, std::string_view path,
                                               http::RequestBody body,
                                               const RequestOptions& options);
  // A GET whose 2xx body is handed out as it arrives (file contents), bounded
  // by the HTTP client's read limits; any other status raises its error.
  boost::asio::awaitable<http::ByteStream> open_get(std::string_view path,
                                                    const RequestOptions& options);

  const std::string& base_url() const noexcept { return base_url_; }
  void close() noexcept;
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  struct Prepared;
  Prepared prepare(std::string method, std::string_view path, morv_core::Json body,
                   const RequestOptions& options, bool streaming) const;
  Prepared prepare_text(std::string_view path, std::string body, const RequestOptions& options,
                        bool streaming) const;
  boost::asio::awaitable<morv_core::Json> send_json(Prepared prepared);
  // The body of a 2xx answer as it arrives; any other status raises.
  boost::asio::awaitable<http::ByteStream> open_body(Prepared prepared, std::string_view what);

  ClientOptions options_;
  std::string base_url_;
  provider::RequestBuilder builder_;
  provider::ProviderHttp http_;
};

class Responses;
class Chat;
class Files;
class Batches;
class VectorStores;

class AsyncOpenAI {
 public:
  explicit AsyncOpenAI(ClientOptions options = {});
  ~AsyncOpenAI();
  AsyncOpenAI(AsyncOpenAI&&) noexcept;
  AsyncOpenAI& operator=(AsyncOpenAI&&) noexcept;

  Responses& responses();
  Chat& chat();
  Files& files();
  Batches& batches();
  VectorStores& vector_stores();
  const std::string& base_url() const noexcept;
  Transport& transport() noexcept { return *transport_; }

  // Closes the client's own connections; later requests raise
  // `morv_core::RuntimeError`.
  boost::asio::awaitable<void> close();
  bool is_closed() const noexcept;

 private:
  std::shared_ptr<Transport> transport_;
  std::unique_ptr<Responses> responses_;
  std::unique_ptr<Chat> chat_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Batches> batches_;
  std::unique_ptr<VectorStores> vector_stores_;
};

}  // namespace platform::openai
