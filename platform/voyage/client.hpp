// A client of Voyage AI's three embedding endpoints.
//
//   platform::voyage::ClientOptions options = platform::voyage::ClientOptions::read(
//       {{"timeout", 30.0}, {"max_retries", 0}});
//   options.api_key = morv_core::SecretString("pa-...");
//   platform::voyage::AsyncClient client(std::move(options));
//   Json call = {{"model", "voyage-3.5"}};
//   Json texts = {"a", "b"};
//   auto vectors = co_await client.embed(texts, call);
//   Json inputs = {{{"content", parts}}};
//   auto images = co_await client.multimodal_embed(inputs, call);
//   Json documents = {{"a"}, {"b"}};
//   auto chunks = co_await client.contextualized_embed(documents, call);
//
// `embed` POSTs {"input": <inputs>, <options>...} to "<base_url>/embeddings",
// `multimodal_embed` {"inputs": ...} to "/multimodalembeddings" and
// `contextualized_embed` {"inputs": ...} to "/contextualizedembeddings", with
// "Authorization: Bearer <key>". The first two answer "data[].embedding"
// (float lists, or base64 float32 when "encoding_format" asks); the last one
// answers one result per document, each with its chunks' vectors.
//
// Throws: a `RawProviderError` named as Voyage's client library names its
// errors ("voyageai.error.RateLimitError" for 429, "voyageai.error.Timeout",
// "voyageai.error.APIConnectionError"), carrying the status and the body's
// "detail" as its message; `morv_core::JSONDecodeError` for a body that is not
// JSON; `platform::MalformedEmbeddingError` for JSON without vectors;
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

namespace platform::http {
class HttpClient;
}

namespace platform::voyage {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.voyageai.com/v1";

using Vectors = std::vector<std::vector<double>>;

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> max_retries;
  http::Headers default_headers;

  // "api_key", "base_url", "timeout" (seconds), "max_retries" (0 only: retries
  // are the caller's) and "default_headers"; TypeError for any other name.
  static ClientOptions read(const morv_core::Json& kwargs);
};

class AsyncClient {
 public:
  explicit AsyncClient(ClientOptions options);
  ~AsyncClient();
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;

  // One vector per input, in input order.
  boost::asio::awaitable<Vectors> embed(const morv_core::Json& inputs,
                                        const morv_core::Json& options);
  boost::asio::awaitable<Vectors> multimodal_embed(const morv_core::Json& inputs,
                                                   const morv_core::Json& options);
  // One entry per document: the vectors of its chunks.
  boost::asio::awaitable<std::vector<Vectors>> contextualized_embed(const morv_core::Json& inputs,
                                                                    const morv_core::Json& options);

  const std::string& base_url() const noexcept { return requests_.base_url(); }
  void close() noexcept;

 private:
  boost::asio::awaitable<std::string> post(std::string_view path, std::string_view input_key,
                                           const morv_core::Json& inputs,
                                           const morv_core::Json& options);

  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::voyage
