// An asynchronous Gen AI client over `platform::http`: Gemini Developer API
// with an API key, or Vertex AI with a service account.
//
//   platform::google_genai::ClientOptions options;          // key from the environment
//   platform::google_genai::Client client(std::move(options));
//   const Json contents = Json::array({{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}});
//   const Json config = {{"temperature", 0.2}, {"system_instruction", "Be brief."}};
//   Json response = co_await client.models().generate_content("gemini-2.5-flash", contents,
//   config); client.close();
//
// API-key mode sends "x-goog-api-key" to {base}/v1beta/models/{model}:<method>;
// a key left out comes from GOOGLE_API_KEY or GEMINI_API_KEY (credentials.hpp).
// Vertex mode (`vertexai`) sends "Authorization: Bearer <token>" from a
// `ServiceAccountTokenSource` to {base}/v1beta1/projects/{project}/locations/
// {location}/publishers/google/models/{model}:<method> (a `token_source`
// given in the options may serve several clients); the project defaults to
// the key file's, the location to "us-central1". `base_url` replaces the
// service's address (tests, proxies). `timeout` bounds each network step. The
// client never retries: retry policy belongs to its caller.
//
// Throws (construction): `morv_core::ValueError` when no key is given or found,
// or Vertex mode lacks service-account credentials or a project.
// Throws (calls): the `platform::RawProviderError`s of errors.hpp and the
// transport's "httpx.*" ones; `morv_core::RuntimeError` after `close()`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/token_source.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::http {
class HttpClient;
struct HttpRequest;
struct HttpResponse;
}  // namespace platform::http

namespace platform::google_genai {

inline constexpr std::string_view kDefaultGenAiBaseUrl =
    "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kDefaultLocation = "us-central1";

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  bool vertexai = false;
  std::optional<ServiceAccountCredentials> credentials;
  std::optional<std::string> project;
  std::optional<std::string> location;
  std::optional<std::string> base_url;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Shared with the caller when given; otherwise the client keeps its own.
  std::shared_ptr<http::HttpClient> http_client;
  // Vertex mode: the access tokens, shared by every client given the same
  // source (one exchange serves them all); otherwise the client keeps its own.
  std::shared_ptr<ServiceAccountTokenSource> token_source;
  EnvironmentLookup environment = process_environment;
  Clock clock = [] { return std::chrono::system_clock::now(); };

  // The client's keyword arguments as a JSON mapping (null: the defaults):
  // "api_key", "vertexai", "credentials" (a key file's contents), "project",
  // "location", "base_url" and "http_options" ({"timeout": milliseconds},
  // none or 0 for no timeout, which a day stands for). TypeError
  // "Client.__init__() got an unexpected keyword argument '<name>'" for any
  // other name or "Client argument '<name>' must be ..." for a value of the
  // wrong kind; the key file's own ValueErrors.
  static ClientOptions from_json(const morv_core::Json& kwargs);
};

class Models;
class Files;
class Batches;
class FileSearchStores;
class Operations;
class GenerateContentStream;

// A response body parsed as the client parses every response; the
// "google.genai.errors.APIError" of `malformed_response_error` for a body that
// is no JSON.
morv_core::Json read_response(std::string_view body);

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Models& models() noexcept { return *models_; }
  // The resource services: Gemini Developer API only, ValueError in Vertex
  // mode.
  Files& files();
  Batches& batches();
  FileSearchStores& file_search_stores();
  Operations& operations();
  bool is_vertex() const noexcept { return token_source_ != nullptr; }
  const std::string& base_url() const noexcept { return base_url_; }

  // POSTs `body` to "<model path>:<method>" of `model`, or GETs the model
  // path itself when `method` is empty, and returns the parsed response; used
  // by the services.
  boost::asio::awaitable<morv_core::Json> call_model(std::string_view model,
                                                     std::string_view method,
                                                     morv_core::Json body = nullptr);
  // The same POST with the response's body left unparsed, for a reader that
  // takes it straight from the text (`read_response` parses it as
  // `call_model` does).
  boost::asio::awaitable<std::string> call_model_answer(std::string_view model,
                                                        std::string_view method,
                                                        morv_core::Json body);
  // POSTs `body` to "<model path>:<method>?alt=sse" and returns the stream of
  // its chunks once the response head arrived with a success status.
  boost::asio::awaitable<GenerateContentStream> stream_model(std::string_view model,
                                                             std::string_view method,
                                                             morv_core::Json body);
  // `call_model_answer` and `stream_model` for a body already written as
  // JSON text, sent as it is.
  boost::asio::awaitable<std::string> call_model_answer_text(std::string_view model,
                                                             std::string_view method,
                                                             std::string body);
  boost::asio::awaitable<GenerateContentStream> stream_model_text(std::string_view model,
                                                                  std::string_view method,
                                                                  std::string body);
  // Sends `request` with the client's credentials and timeout and returns the
  // response; a status of 400 or more raises the status error.
  boost::asio::awaitable<http::HttpResponse> send(http::HttpRequest request);

  // The URL of `model`'s `method` ("" for the model itself) in this client's
  // mode: the Gemini Developer API or the Vertex AI project and location.
  std::string model_url(std::string_view model, std::string_view method) const;
  // Closes the client's own connections; later calls raise RuntimeError.
  void close() noexcept;
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  void require_developer_api(std::string_view service) const;
  boost::asio::awaitable<void> authorize(http::HttpRequest& request);
  boost::asio::awaitable<GenerateContentStream> open_stream(http::HttpRequest request);

  ClientOptions options_;
  std::optional<morv_core::SecretString> api_key_;
  std::string base_url_;
  std::string project_;
  std::string location_;
  provider::ProviderHttp http_;
  std::shared_ptr<ServiceAccountTokenSource> token_source_;
  std::unique_ptr<Models> models_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Batches> batches_;
  std::unique_ptr<FileSearchStores> file_search_stores_;
  std::unique_ptr<Operations> operations_;
};

}  // namespace platform::google_genai
