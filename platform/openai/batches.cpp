/*
 * Sends each batch operation to a path under "batches" through the shared transport, with default
 * request options, and returns the JSON that comes back. Job state is not kept here, so a later
 * call needs the id from the created record.
 */
#include "platform/openai/batches.hpp"

#include <utility>

#include "platform/http/url.hpp"
#include "platform/openai/client.hpp"

namespace platform::openai {

Batches::Batches(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> Batches::create(std::string input_file_id,
                                                        std::string endpoint,
                                                        std::string completion_window) {
  morv_core::Json body = morv_core::Json::object();
  body["input_file_id"] = std::move(input_file_id);
  body["endpoint"] = std::move(endpoint);
  body["completion_window"] = std::move(completion_window);
  const RequestOptions options;
  co_return co_await transport_->post("batches", std::move(body), options);
}

boost::asio::awaitable<morv_core::Json> Batches::retrieve(const std::string& batch_id) {
  // The coroutine starts only once awaited and `batch_id` is a reference, so the caller's string
  // must live until then.
  const std::string path = "batches/" + http::path_escape(batch_id);
  const RequestOptions options;
  co_return co_await transport_->get(path, options);
}

boost::asio::awaitable<morv_core::Json> Batches::list() {
  const RequestOptions options;
  co_return co_await transport_->get("batches", options);
}

boost::asio::awaitable<morv_core::Json> Batches::cancel(const std::string& batch_id) {
  const std::string path = "batches/" + http::path_escape(batch_id) + "/cancel";
  const RequestOptions options;
  // The path already names the job and the action, so the posted object stays empty.
  morv_core::Json body = morv_core::Json::object();
  co_return co_await transport_->post(path, std::move(body), options);
}

}  // namespace platform::openai
