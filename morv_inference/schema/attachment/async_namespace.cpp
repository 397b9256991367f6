/*
 * Supplies the two helpers that the header's coroutine templates call: a file read handed to
 * asyncify, and a URL check forwarded to the internal fetch code, which the header therefore need
 * not include.
 */
#include "morv_inference/schema/attachment/async_namespace.hpp"

#include "morv_core/concurrency.hpp"
#include "morv_inference/schema/attachment/internal/http_fetch.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"

namespace morv_inference::schema::attachment {

boost::asio::awaitable<std::string> read_file_bytes_async(std::string path) {
  co_return co_await morv_core::asyncify(
      [](const std::string& file) { return read_file_bytes(file); })(std::move(path));
}

void require_valid_url(const std::string& url, const morv_core::UrlPolicy& policy) {
  internal::require_valid_url(url, policy);
}

}  // namespace morv_inference::schema::attachment
