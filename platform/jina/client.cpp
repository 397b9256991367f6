/*
 * Posts a ready-made JSON body to an embeddings endpoint and hands back the vectors read from the
 * answer, or none when it has no "data"; the client closes its transport when it is destroyed.
 */
#include "platform/jina/client.hpp"

#include <utility>

#include "platform/embedding_list_reader.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"

namespace platform::jina {

namespace {

// Jina's own client library keeps the transport's errors: a status outside
// 200-299 is its "httpx.HTTPStatusError".
const provider::ProviderErrors kErrors{&http::status_error};

}  // namespace

Client::Client(ClientOptions options)
    : requests_(std::move(options.base_url), options.timeout, {},
                provider::bearer_authentication(std::move(options.api_key))),
      http_(std::move(options.http_client), options.timeout) {}

Client::~Client() {
  close();
}

// The body is taken by reference and the coroutine starts only when awaited, so the caller keeps
// it alive at least until then.
boost::asio::awaitable<std::optional<Vectors>> Client::embed(const morv_core::Json& body) {
  http::HttpRequest request = requests_.build("POST", "embeddings", {}, body, {}, false);
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  co_return read_embeddings_by_first_name(response.body, "data", {"embedding", "embeddings"});
}

void Client::close() noexcept {
  http_.close();
}

}  // namespace platform::jina
