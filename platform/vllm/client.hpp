// A client of a vLLM server's OpenAI-compatible embeddings endpoint.
//
//   platform::vllm::ClientOptions options;
//   options.base_url = "http://127.0.0.1:8000/v1";
//   options.api_key = morv_core::SecretString("token");   // none or empty: no Authorization
//   platform::vllm::Client client(std::move(options));
//   Json body = {
//       {"model", "BAAI/bge-m3"},
//       {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}}}}};
//   std::vector<double> vector = co_await client.embed(body);
//
// Every request is a POST of JSON to the base URL with "/embeddings" appended
// (one "/" between them), with "Content-Type" and "Accept"
// "application/json" and "Authorization: Bearer <key>" when a key is given.
// The vector is the first "data" element's "embedding", read with simdjson
// straight into the vector; the rest of the answer is not read.
//
// Throws: the "httpx.HTTPStatusError" `RawProviderError` for a status outside
// 200-299 (the body is not parsed) and the transport's "httpx.*" errors;
// `morv_core::JSONDecodeError` for a body that is not JSON;
// `platform::MalformedEmbeddingError` for JSON without a vector there;
// `morv_core::TypeError` for construction options it does not take.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::vllm {

struct ClientOptions {
  std::string base_url;
  std::optional<morv_core::SecretString> api_key;
  // Bounds each network step; none: no bound.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30);
  bool trust_env = true;
  // Idle connections kept per origin for the concurrent requests of a call.
  std::size_t max_idle_per_host = 100;

  // The options a caller may give as a mapping: "trust_env" (bool)
  // and "max_idle_per_host" (integer). "base_url", "headers" and "timeout"
  // are the invoker's own: TypeError "... got multiple values for keyword
  // argument '<name>'"; any other name TypeError "... unexpected keyword
  // argument '<name>'".
  static ClientOptions read(const morv_core::Json& kwargs);
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  boost::asio::awaitable<std::vector<double>> embed(const morv_core::Json& body);

  const std::string& base_url() const noexcept { return requests_.base_url(); }
  void close() noexcept;
  bool is_closed() const noexcept;

 private:
  ClientOptions options_;
  provider::RequestBuilder requests_;
  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace platform::vllm
