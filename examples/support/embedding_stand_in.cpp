/*
 * serve_one reads one request per connection, answer_for turns each input into a vector through
 * vector_of, and the list goes back as one JSON reply. No state or randomness is involved, so a
 * vector depends on its text alone.
 */
#include "examples/support/embedding_stand_in.hpp"

#include <cmath>
#include <cstring>

#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"

namespace example {

namespace {

using morv_core::Json;
using tcp = boost::asio::ip::tcp;

constexpr std::size_t kDimensions = 8;

// A unit vector made from the text's bytes.
std::vector<float> vector_of(const std::string& text) {
  std::vector<float> values(kDimensions, 0.0f);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes wrap round the slots, so byte 8 adds to slot 0 again. The unsigned cast keeps bytes
    // above 127 from counting as negative.
    values[i % kDimensions] += static_cast<float>(static_cast<unsigned char>(text[i])) / 255.0f;
  }
  float norm = 0.0f;
  for (float value : values) {
    norm += value * value;
  }
  norm = std::sqrt(norm);
  for (float& value : values) {
    // The text "A" puts 65/255 in slot 0 and normalises to 1.0 there. An empty text has norm 0 and
    // stays all zeros instead of dividing by zero.
    value = norm > 0 ? value / norm : 0.0f;
  }
  return values;
}

Json answer_for(const Json& request) {
  const bool base64 = request.value("encoding_format", std::string()) == "base64";
  Json inputs = request.contains("input") ? request["input"] : Json::array();
  // A lone string is wrapped so that the loop below handles one input and many alike.
  if (inputs.is_string()) {
    inputs = Json::array({inputs});
  }
  Json data = Json::array();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<float> values =
        vector_of(inputs[i].is_string() ? inputs[i].get<std::string>() : inputs[i].dump());
    Json embedding;
    if (base64) {
      // The floats' memory is copied as it stands, in the machine's byte order: 8 floats of 4
      // bytes make 32 bytes before encoding.
      std::string bytes(values.size() * sizeof(float), '\0');
      std::memcpy(bytes.data(), values.data(), bytes.size());
      embedding = morv_core::base64_encode(bytes);
    } else {
      embedding = Json(values);
    }
    // `index` ties each vector to its input's position in the request.
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", embedding}});
  }
  // Usage counts one token per input, whatever its length.
  return {{"object", "list"},
          {"data", data},
          {"model", request.value("model", std::string("stand-in"))},
          {"usage", {{"prompt_tokens", inputs.size()}, {"total_tokens", inputs.size()}}}};
}

boost::asio::awaitable<void> serve_one(tcp::socket socket) {
  const Request exchange = co_await read_request(socket);
  const Json request = Json::parse(exchange.body, nullptr, false);
  if (request.is_discarded() || exchange.head.find("/embeddings") == std::string::npos) {
    co_await write_reply(
        socket, "404 Not Found", "application/json",
        R"({"error":{"message":"The stand-in serves POST /v1/embeddings only.","code":null}})");
    co_return;
  }
  co_await write_reply(socket, "200 OK", "application/json", answer_for(request).dump());
}

}  // namespace

EmbeddingStandIn::EmbeddingStandIn() : server_(&serve_one) {}

}  // namespace example
