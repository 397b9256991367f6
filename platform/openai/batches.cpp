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
  co_return co_await transport_->post("batches", std::move(body), RequestOptions{});
}

boost::asio::awaitable<morv_core::Json> Batches::retrieve(const std::string& batch_id) {
  co_return co_await transport_->get("batches/" + http::path_escape(batch_id), RequestOptions{});
}

boost::asio::awaitable<morv_core::Json> Batches::list() {
  co_return co_await transport_->get("batches", RequestOptions{});
}

boost::asio::awaitable<morv_core::Json> Batches::cancel(const std::string& batch_id) {
  co_return co_await transport_->post("batches/" + http::path_escape(batch_id) + "/cancel",
                                      morv_core::Json::object(), RequestOptions{});
}

}  // namespace platform::openai
