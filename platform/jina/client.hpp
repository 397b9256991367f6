// A client of Jina AI's embeddings API.
//
//   platform::jina::ClientOptions options;
//   options.base_url = "https://api.jina.ai/v1";
//   options.api_key = morv_core::SecretString("jina_...");
//   platform::jina::Client client(std::move(options));
//   Json body = {{"model", "jina-embeddings-v3"}, {"input", {{{"text", "Hi"}}}}};
//   std::optional<platform::jina::Vectors> vectors = co_await client.embed(body);
//
// `embed` POSTs the body as it is to "<base_url>/embeddings" with
// "Authorization: Bearer <key>", "Content-Type" and "Accept"
// "application/json", and reads one vector per element of the answer's
// "data": its "embedding", or its "embeddings" when "embedding" is missing,
// null or empty. An answer without "data" is none: the service's own fault,
// for the caller to report.
//
// Exchanges go through the checked exchange; vectors are read with simdjson
// straight into place.
//
// Throws: the "httpx.HTTPStatusError" `RawProviderError` for a status outside
// 200-299 (its response carries the status) and the transport's "httpx.*"
// errors; `morv_core::JSONDecodeError` for a body that is not JSON;
// `platform::MalformedEmbeddingError` for an element without a vector (a null
// entry is never handed on) or with an element that is not a number.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::jina {

using Vectors = std::vector<std::vector<double>>;

struct ClientOptions {
  std::string base_url;
  morv_core::SecretString api_key;
  // Bounds each request; none: no bound.
  std::optional<std::chrono::milliseconds> timeout;
  // The caller's client: requests go through it and `close` leaves it open.
  // None: the client keeps one of its own.
  std::shared_ptr<http::HttpClient> http_client;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  boost::asio::awaitable<std::optional<Vectors>> embed(const morv_core::Json& body);

  const std::string& base_url() const noexcept { return requests_.base_url(); }
  void close() noexcept;

 private:
  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::jina
