/*
 * Builds the path, headers and body of each vector store request and passes them to a shared
 * transport. Path and options are locals of the method's own coroutine, so they last until the
 * awaited call is done. Identifiers taken by reference are read only once the coroutine is
 * awaited, so the caller must keep them alive until then.
 */
#include "platform/openai/vector_stores.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "platform/http/url.hpp"
#include "platform/openai/client.hpp"

namespace platform::openai {

namespace {

RequestOptions vector_store_options() {
  RequestOptions options;
  options.extra_headers.set("OpenAI-Beta", "assistants=v2");
  return options;
}

// Escaping keeps an id that contains a slash from adding a path segment and so addressing another
// resource.
std::string store_path(const std::string& vector_store_id) {
  return "vector_stores/" + http::path_escape(vector_store_id);
}

}  // namespace

VectorStoreFiles::VectorStoreFiles(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> VectorStoreFiles::create(const std::string& vector_store_id,
                                                                 std::string file_id,
                                                                 morv_core::Json params) {
  if (!params.is_object()) {
    throw morv_core::TypeError("vector store file arguments must be a mapping");
  }
  // Both values have arguments of their own. Without this check, a "file_id" in params would
  // overwrite the argument in the copy loop below.
  for (const char* name : {"vector_store_id", "file_id"}) {
    if (params.contains(name)) {
      throw morv_core::TypeError("AsyncFiles.create() got multiple values for keyword argument '" +
                                 std::string(name) + "'");
    }
  }
  // With file_id "f1" and params {"attributes": {}}, the body becomes {"file_id": "f1",
  // "attributes": {}}.
  morv_core::Json body = morv_core::Json::object();
  body["file_id"] = std::move(file_id);
  for (auto& [name, value] : params.items()) {
    body[name] = value;
  }
  const std::string path = store_path(vector_store_id) + "/files";
  const RequestOptions options = vector_store_options();
  co_return co_await transport_->post(path, std::move(body), options);
}

boost::asio::awaitable<morv_core::Json> VectorStoreFiles::retrieve(
    const std::string& vector_store_id, const std::string& file_id) {
  const std::string path = store_path(vector_store_id) + "/files/" + http::path_escape(file_id);
  const RequestOptions options = vector_store_options();
  co_return co_await transport_->get(path, options);
}

VectorStores::VectorStores(std::shared_ptr<Transport> transport)
    : transport_(transport), files_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> VectorStores::create(morv_core::Json params) {
  if (!params.is_object()) {
    throw morv_core::TypeError("vector store arguments must be a mapping");
  }
  const RequestOptions options = vector_store_options();
  co_return co_await transport_->post("vector_stores", std::move(params), options);
}

boost::asio::awaitable<morv_core::Json> VectorStores::list() {
  // No query parameters are sent, so page size and order are left to the service.
  const RequestOptions options = vector_store_options();
  co_return co_await transport_->get("vector_stores", options);
}

boost::asio::awaitable<morv_core::Json> VectorStores::delete_(const std::string& vector_store_id) {
  const std::string path = store_path(vector_store_id);
  const RequestOptions options = vector_store_options();
  // DELETE goes through the general send, which takes a body argument; a default-constructed one
  // fills it.
  http::RequestBody none;
  co_return co_await transport_->send("DELETE", path, std::move(none), options);
}

}  // namespace platform::openai
