// A client of HuggingFace Inference's feature extraction for one model.
//
//   platform::huggingface::InferenceClientOptions options;
//   options.model = "sentence-transformers/all-MiniLM-L6-v2";
//   options.token = morv_core::SecretString("hf_...");
//   platform::huggingface::InferenceClient client(std::move(options));
//   Json parameters = {{"normalize", true}};
//   std::vector<double> vector = co_await client.feature_extraction("Hi", parameters);
//   client.close();
//
// Requests go to "https://router.huggingface.co/hf-inference/models/<model>/
// pipeline/feature-extraction", or to `base_url` when one is given (a Text
// Embeddings Inference deployment, a local stand-in; the slashes it ends with
// are dropped, and the requests carry "Accept: application/json"). They are
// built by `provider::RequestBuilder`: the body is
// {"inputs": <text>} with the named parameters under "parameters", the token
// travels as "Authorization: Bearer <token>", the "headers" option as the
// default headers. The answer is read with simdjson straight into the
// vector: a flat array (one pooled embedding) or an array holding one such
// array. Calls may run at once; after `close()` a call raises
// morv_core::RuntimeError.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::huggingface {

inline constexpr std::string_view kDefaultRouterUrl = "https://router.huggingface.co/hf-inference";

struct InferenceClientOptions {
  std::string model;
  std::optional<morv_core::SecretString> token;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  morv_core::Json headers = morv_core::Json::object();

  // The client's keyword arguments: "base_url" (alias "endpoint_url"),
  // "timeout" (seconds) and "headers". "model" and "token" are given apart:
  // TypeError "AsyncInferenceClient.__init__() got multiple values for
  // keyword argument '<name>'"; any other name TypeError too.
  static InferenceClientOptions read(const morv_core::Json& kwargs);
};

class InferenceClient {
 public:
  explicit InferenceClient(InferenceClientOptions options);
  ~InferenceClient();
  InferenceClient(const InferenceClient&) = delete;
  InferenceClient& operator=(const InferenceClient&) = delete;

  boost::asio::awaitable<std::vector<double>> feature_extraction(
      std::string_view text, const morv_core::Json& parameters = morv_core::Json::object());

  const std::string& url() const noexcept { return requests_.base_url(); }
  void close() noexcept;
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::huggingface
