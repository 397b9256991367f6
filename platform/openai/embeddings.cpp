/*
 * Writes an embeddings request directly as JSON text, posts it through the shared Transport and
 * reads the vectors out of the raw answer.
 */
#include "platform/openai/embeddings.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/embedding_reader.hpp"

namespace platform::openai {

namespace {

constexpr std::string_view kEncodingFormat = "encoding_format";

void reject_duplicate(const morv_core::Json& params, std::string_view name) {
  if (params.is_object() && params.contains(name)) {
    throw morv_core::TypeError("create() got multiple values for keyword argument '" +
                               std::string(name) + "'");
  }
}

}  // namespace

std::string embeddings_body(std::span<const std::string_view> input, std::string_view model,
                            const morv_core::Json& params) {
  // Three extra bytes per text cover its quotes and comma: "ab" and "c" with model "m" reserve 64
  // + 1 + 5 + 4 = 74. Escapes and params may exceed this, and the string then grows.
  std::size_t size = 64 + model.size();
  for (std::string_view text : input) {
    size += text.size() + 3;
  }
  std::string body;
  body.reserve(size);
  body += "{\"input\":[";
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i > 0) {
      body += ',';
    }
    morv_core::append_json_quote(body, input[i], false);
  }
  body += "],\"model\":";
  morv_core::append_json_quote(body, model, false);
  bool has_format = false;
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      // Any value counts, even null: once the caller names the format, the default below is not
      // added.
      has_format = has_format || name == kEncodingFormat;
      body += ',';
      morv_core::append_json_quote(body, name, false);
      body += ':';
      body += value.dump();
    }
  }
  if (!has_format) {
    body += ",\"encoding_format\":\"base64\"";
  }
  body += '}';
  return body;
}

boost::asio::awaitable<std::vector<std::vector<double>>> Embeddings::create(
    std::span<const std::string_view> input, std::string_view model, const morv_core::Json& params,
    const RequestOptions& options) {
  // Checked before the body is written, since embeddings_body copies every member of params and
  // would write "input" or "model" twice.
  reject_duplicate(params, "input");
  reject_duplicate(params, "model");
  http::RawBody body{embeddings_body(input, model, params), "application/json"};
  http::HttpResponse response =
      co_await transport_.post_raw("embeddings", std::move(body), options);
  co_return read_embeddings(response.body, {"data"}, {"embedding"});
}

}  // namespace platform::openai
