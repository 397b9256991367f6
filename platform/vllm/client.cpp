/*
 * Posts a JSON body to an embeddings endpoint and hands back a single vector. Options given as a
 * mapping are checked first; the constructor then splits the settings between a request builder
 * and an HTTP client of its own. An embed call builds the request, sends it with the status check
 * and parses the answer, in that order.
 */
#include "platform/vllm/client.hpp"

#include "morv_core/errors.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::vllm {

namespace {

constexpr std::string_view kOwner = "AsyncClient";

// A status outside 200-299 is the transport's "httpx.HTTPStatusError", as the
// plain HTTP client raises it.
const provider::ProviderErrors kErrors{&http::status_error};

}  // namespace

// Null and an empty mapping both give the defaults. "api_key" is not taken here and ends in the
// unexpected-argument error, like an unknown name.
ClientOptions ClientOptions::read(const morv_core::Json& kwargs) {
  ClientOptions options;
  if (kwargs.is_null()) {
    return options;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("model_kwargs must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "base_url" || name == "headers" || name == "timeout") {
      throw morv_core::TypeError(std::string(kOwner) +
                                 "() got multiple values for keyword argument '" + name + "'");
    }
    // The type is part of the match: "trust_env" given as 1, or a negative "max_idle_per_host",
    // falls through to the last branch.
    if (name == "trust_env" && value.is_boolean()) {
      options.trust_env = value.get<bool>();
    } else if (name == "max_idle_per_host" && value.is_number_unsigned()) {
      options.max_idle_per_host = value.get<std::size_t>();
    } else {
      throw provider::unexpected_argument(kOwner, name);
    }
  }
  return options;
}

// requests_ is built from options_, not from the moved-out parameter, so options_ must stay
// declared before it.
Client::Client(ClientOptions options)
    : options_(std::move(options)),
      requests_(options_.base_url, options_.timeout, {},
                provider::bearer_authentication(options_.api_key)) {
  // Its own HTTP client: the caller chooses whether it reads the proxy
  // settings and how many connections it keeps.
  http::ClientOptions http_options;
  http_options.timeout = options_.timeout;
  http_options.trust_env = options_.trust_env;
  http_options.max_idle_per_host = options_.max_idle_per_host;
  http_ = std::make_shared<http::HttpClient>(std::move(http_options));
}

Client::~Client() {
  close();
}

// The coroutine keeps only a reference to body and starts when awaited, so the caller must keep
// body alive.
boost::asio::awaitable<std::vector<double>> Client::embed(const morv_core::Json& body) {
  http::HttpRequest request =
      requests_.build("POST", "embeddings", {}, body, {}, /*streaming=*/false);
  http::HttpResponse response =
      co_await provider::send_checked(*http_, std::move(request), kErrors);
  auto vectors = read_embeddings(response.body, {"data"}, {"embedding"});
  if (vectors.empty()) {
    throw MalformedEmbeddingError("Malformed embedding answer: \"data\" is empty.");
  }
  co_return std::move(vectors.front());
}

void Client::close() noexcept {
  if (http_) {
    http_->close();
  }
}

bool Client::is_closed() const noexcept {
  return http_->is_closed();
}

}  // namespace platform::vllm
