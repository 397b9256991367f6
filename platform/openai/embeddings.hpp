// The OpenAI Embeddings API: one request embeds a whole list of texts.
//
//   platform::openai::Embeddings embeddings(client.transport());
//   const std::vector<std::string_view> texts = {"first text", "second text"};
//   const Json params = {{"dimensions", 256}};
//   const RequestOptions options;
//   std::vector<std::vector<double>> vectors =
//       co_await embeddings.create(texts, "text-embedding-3-small", params, options);
//
// The body is written straight from the texts, never through a JSON tree:
// {"input": [...], "model": ..., then `params` in their order}. Without an
// "encoding_format" in `params` the request asks for "base64" and the answer's
// little-endian float32 values are decoded here (a quarter of the body's size,
// no number parsing), as the official client libraries do; a caller's own
// "encoding_format" is sent unchanged. Vectors come back in the order of the
// answer's "data", read with simdjson straight into the vectors.
//
// Throws: `morv_core::TypeError` "create() got multiple values for keyword
// argument 'input'" (or 'model') before anything is sent; the client's errors
// (errors.hpp) for the exchange; `platform::MalformedEmbeddingError` or
// `morv_core::JSONDecodeError` for an answer of another shape.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/openai/client.hpp"

namespace platform::openai {

// The request body as sent.
std::string embeddings_body(std::span<const std::string_view> input, std::string_view model,
                            const morv_core::Json& params);

class Embeddings {
 public:
  explicit Embeddings(Transport& transport) : transport_(transport) {}

  // `params` and `options` are read while the call runs: keep them alive
  // until it ends (no temporaries in the awaiting expression).
  boost::asio::awaitable<std::vector<std::vector<double>>> create(
      std::span<const std::string_view> input, std::string_view model,
      const morv_core::Json& params, const RequestOptions& options);

 private:
  Transport& transport_;
};

}  // namespace platform::openai
