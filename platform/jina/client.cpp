#include "platform/jina/client.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::jina {

namespace {

bool holds_vector(const morv_core::Json& value) {
  return value.is_array() && !value.empty();
}

std::vector<double> vector_of(const morv_core::Json& item, std::size_t position) {
  const morv_core::Json* found = nullptr;
  if (const auto embedding = item.find("embedding");
      embedding != item.end() && holds_vector(*embedding)) {
    found = &*embedding;
  } else if (const auto embeddings = item.find("embeddings"); embeddings != item.end()) {
    found = &*embeddings;
  }
  if (found == nullptr || !holds_vector(*found)) {
    throw MalformedEmbeddingError("Malformed embedding answer: \"data\" element " +
                                  std::to_string(position) + " holds no vector.");
  }
  return vector_from_json(*found);
}

}  // namespace

Client::Client(ClientOptions options)
    : requests_(std::move(options.base_url), options.timeout, {},
                provider::bearer_authentication(std::move(options.api_key))),
      http_(nullptr, options.timeout) {}

Client::~Client() {
  close();
}

boost::asio::awaitable<std::optional<Vectors>> Client::embed(const morv_core::Json& body) {
  http_.require_open();
  // Built apart: g++ 12 may destroy a braced temporary twice when it lives
  // in the full expression of a co_await.
  http::HttpRequest request = requests_.build("POST", "embeddings", {}, body, {}, false);
  http::HttpResponse response = co_await http_.client()->send(std::move(request));
  response.raise_for_status();
  const morv_core::Json answer = morv_core::parse_json(response.body);
  const auto data = answer.is_object() ? answer.find("data") : answer.end();
  if (!answer.is_object() || data == answer.end()) {
    co_return std::nullopt;
  }
  if (!data->is_array()) {
    throw MalformedEmbeddingError("Malformed embedding answer: \"data\" is not a list.");
  }
  Vectors vectors;
  vectors.reserve(data->size());
  for (const auto& item : *data) {
    if (!item.is_object()) {
      throw MalformedEmbeddingError(
          "Malformed embedding answer: a \"data\" element is not an object.");
    }
    vectors.push_back(vector_of(item, vectors.size()));
  }
  co_return vectors;
}

void Client::close() noexcept {
  http_.close();
}

}  // namespace platform::jina
