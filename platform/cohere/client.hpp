// A client of Cohere's version-2 embed endpoint.
//
//   platform::cohere::ClientV2Options options = platform::cohere::ClientV2Options::read(
//       {{"timeout", 30.0}, {"base_url", "http://127.0.0.1:8080"}});
//   options.api_key = morv_core::SecretString("co-...");   // none: COHERE_API_KEY
//   platform::cohere::AsyncClientV2 client(std::move(options));
//   Json body = {{"texts", {"hi"}}, {"model", "embed-v4.0"}, {"input_type", "search_query"}};
//   std::vector<std::vector<double>> floats = co_await client.embed(body);
//
// `embed` POSTs the body as it is to "<base_url>/v2/embed" with
// "Authorization: Bearer <key>" and reads the float vectors: the answer's
// "embeddings" is either a mapping by type ("float") or, from older models, a
// list of vectors. The default base URL is the public API.
//
// Throws: a `RawProviderError` named as Cohere's client library names its
// status errors ("cohere.errors.too_many_requests_error.TooManyRequestsError"
// for 429, "cohere.core.api_error.ApiError" for a status it has no class
// for), carrying the status and the parsed body; the transport's "httpx.*"
// errors; `morv_core::JSONDecodeError` for a body that is not JSON;
// `platform::MalformedEmbeddingError` for JSON without float vectors;
// `morv_core::TypeError` for an option it does not take.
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
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::cohere {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.cohere.com";

struct ClientV2Options {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> max_retries;
  http::Headers default_headers;

  // "api_key", "base_url", "timeout" (seconds), "max_retries" (0 only:
  // retries are the caller's) and "default_headers"; TypeError for any
  // other name.
  static ClientV2Options read(const morv_core::Json& kwargs);
};

class AsyncClientV2 {
 public:
  explicit AsyncClientV2(ClientV2Options options);
  ~AsyncClientV2();
  AsyncClientV2(const AsyncClientV2&) = delete;
  AsyncClientV2& operator=(const AsyncClientV2&) = delete;

  // The answer's float vectors, in the order of the request's inputs.
  boost::asio::awaitable<std::vector<std::vector<double>>> embed(const morv_core::Json& body);

  const std::string& base_url() const noexcept { return requests_.base_url(); }
  void close() noexcept;

 private:
  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::cohere
