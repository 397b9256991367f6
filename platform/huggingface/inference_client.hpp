// A client of HuggingFace Inference's feature extraction for one model.
//
//   platform::huggingface::InferenceClientOptions options;
//   options.model = "sentence-transformers/all-MiniLM-L6-v2";
//   options.token = morv_core::SecretString("hf_...");
//   platform::huggingface::InferenceClient client(std::move(options));
//   std::vector<double> vector = co_await client.feature_extraction("Hi", {{"normalize", true}});
//   client.close();
//
// Requests go to "https://router.huggingface.co/hf-inference/models/<model>/
// pipeline/feature-extraction", or to `base_url` as it is when one is given (a
// Text Embeddings Inference deployment, a local stand-in). The body is
// {"inputs": <text>} with the named parameters under "parameters"; the token
// travels as "Authorization: Bearer <token>". The answer is read with
// simdjson straight into the vector: a flat array (one pooled embedding) or
// an array holding one such array.
//
// The client may be used again after `close()`: the next request opens a new
// connection pool. Calls may run at once, also from several threads.
//
// Throws: the "httpx.HTTPStatusError" `RawProviderError` for a status outside
// 200-299 (503 while a model loads) and the transport's "httpx.*" errors;
// `morv_core::JSONDecodeError` for a body that is not JSON;
// `platform::MalformedEmbeddingError` for any other shape, per-token vectors
// of a model that does not pool included.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::huggingface {

inline constexpr std::string_view kDefaultRouterUrl = "https://router.huggingface.co/hf-inference";

struct InferenceClientOptions {
  std::string model;
  std::optional<morv_core::SecretString> token;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  morv_core::Json headers = morv_core::Json::object();

  // The client's further keyword arguments: "base_url" (alias
  // "endpoint_url"), "timeout" (seconds) and "headers". "model" and "token"
  // are given apart: TypeError "AsyncInferenceClient.__init__() got multiple
  // values for keyword argument '<name>'"; any other name TypeError too.
  void read_extra(const morv_core::Json& kwargs);
};

class InferenceClient {
 public:
  explicit InferenceClient(InferenceClientOptions options);
  ~InferenceClient();
  InferenceClient(const InferenceClient&) = delete;
  InferenceClient& operator=(const InferenceClient&) = delete;

  boost::asio::awaitable<std::vector<double>> feature_extraction(
      std::string_view text, const morv_core::Json& parameters = morv_core::Json::object());

  const std::string& url() const noexcept { return url_; }
  void close() noexcept;

 private:
  std::shared_ptr<http::HttpClient> http();

  InferenceClientOptions options_;
  std::string url_;
  // Guards `http_` for calls from several threads; never held across a
  // suspension.
  std::mutex mutex_;
  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace platform::huggingface
