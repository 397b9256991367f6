#include "morv_inference/schema/attachment/async_namespace.hpp"

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/url_validation.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/helper.hpp"

namespace morv_inference::schema::attachment {

boost::asio::awaitable<std::string> read_file_bytes_async(std::string path) {
  co_return co_await morv_core::asyncify(
      [](const std::string& file) { return read_file_bytes(file); })(std::move(path));
}

boost::asio::awaitable<std::string> detect_mime_type_async(std::string url) {
  co_return co_await morv_core::asyncify([](const std::string& target) {
    return URLAttachment::detect_mime_type(target);
  })(std::move(url));
}

void require_valid_url(const std::string& url) {
  if (!morv_core::is_valid_url(url)) {
    throw morv_core::ValueError("Invalid or unsafe URL: " + redact_url(url));
  }
}

}  // namespace morv_inference::schema::attachment
