#include "examples/support/embedding_stand_in.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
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
    values[i % kDimensions] += static_cast<float>(static_cast<unsigned char>(text[i])) / 255.0f;
  }
  float norm = 0.0f;
  for (float value : values) {
    norm += value * value;
  }
  norm = std::sqrt(norm);
  for (float& value : values) {
    value = norm > 0 ? value / norm : 0.0f;
  }
  return values;
}

Json answer_for(const Json& request) {
  const bool base64 = request.value("encoding_format", std::string()) == "base64";
  Json inputs = request.contains("input") ? request["input"] : Json::array();
  if (inputs.is_string()) {
    inputs = Json::array({inputs});
  }
  Json data = Json::array();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::vector<float> values =
        vector_of(inputs[i].is_string() ? inputs[i].get<std::string>() : inputs[i].dump());
    Json embedding;
    if (base64) {
      std::string bytes(values.size() * sizeof(float), '\0');
      std::memcpy(bytes.data(), values.data(), bytes.size());
      embedding = morv_core::base64_encode(bytes);
    } else {
      embedding = Json(values);
    }
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", embedding}});
  }
  return {{"object", "list"},
          {"data", data},
          {"model", request.value("model", std::string("stand-in"))},
          {"usage", {{"prompt_tokens", inputs.size()}, {"total_tokens", inputs.size()}}}};
}

boost::asio::awaitable<void> serve_one(tcp::socket socket) {
  boost::asio::streambuf buffer;
  const std::size_t head_size = co_await boost::asio::async_read_until(socket, buffer, "\r\n\r\n",
                                                                       boost::asio::use_awaitable);
  std::string head(static_cast<const char*>(buffer.data().data()), head_size);
  buffer.consume(head_size);
  std::size_t length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (auto at = head.find(name); at != std::string::npos) {
      length = std::stoul(head.substr(at + std::string(name).size()));
    }
  }
  if (buffer.size() < length) {
    co_await boost::asio::async_read(socket, buffer,
                                     boost::asio::transfer_exactly(length - buffer.size()),
                                     boost::asio::use_awaitable);
  }
  const Json request = Json::parse(
      std::string(static_cast<const char*>(buffer.data().data()), length), nullptr, false);
  std::string reply;
  if (request.is_discarded() || head.find("/embeddings") == std::string::npos) {
    reply = R"({"error":{"message":"The stand-in serves POST /v1/embeddings only.","code":null}})";
    reply = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply;
  } else {
    const std::string payload = answer_for(request).dump();
    reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(payload.size()) + "\r\nConnection: close\r\n\r\n" + payload;
  }
  co_await boost::asio::async_write(socket, boost::asio::buffer(reply), boost::asio::use_awaitable);
}

}  // namespace

EmbeddingStandIn::EmbeddingStandIn() : server_(&serve_one) {}

}  // namespace example
