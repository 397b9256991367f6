/*
 * Sends file operations of the Anthropic API through a shared transport. Each request method
 * builds its path, query and beta options as locals and moves them into one transport call, whose
 * JSON or byte stream it returns. Listing is layered on top: it calls the single-page method
 * repeatedly and feeds each page's last identifier into the next request.
 */
#include "platform/anthropic/files.hpp"

#include <utility>

#include "platform/anthropic/client.hpp"
#include "platform/anthropic/errors.hpp"
#include "platform/anthropic/resource_id.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"
#include "platform/provider/files_api.hpp"

namespace platform::anthropic {

namespace {

RequestOptions files_beta_options() {
  RequestOptions options;
  options.betas.emplace_back(kFilesBeta);
  return options;
}

// The identifier is made into a path segment before anything is appended, so a suffix such as
// "/content" keeps its own slash.
std::string file_resource_path(const std::string& file_id) {
  return "v1/files/" + resource_path_segment(file_id, "file_id");
}

}  // namespace

BetaFiles::BetaFiles(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

// The file is taken by value, so the coroutine owns it while the request is suspended.
boost::asio::awaitable<morv_core::Json> BetaFiles::upload(FileUpload file) {
  http::MultipartForm form;
  provider::add_file_part(form, "file", std::move(file));
  http::RequestBody body = std::move(form);
  http::QueryParams query;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("POST", "v1/files", std::move(query), std::move(body),
                                      std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaFiles::list_page(std::optional<std::string> after_id) {
  http::QueryParams query;
  // Without a cursor the parameter is left out entirely, which asks for the first page.
  if (after_id) {
    query.emplace_back("after_id", *after_id);
  }
  http::RequestBody none;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("GET", "v1/files", std::move(query), std::move(none),
                                      std::move(options));
}

boost::asio::awaitable<std::vector<morv_core::Json>> BetaFiles::list() {
  // A missing or non-text "last_id" gives no cursor instead of an exception here, which leaves the
  // paging helper to report it with the message passed below. If a page ends with "last_id" "f2"
  // and has more, the next request carries after_id=f2.
  const auto next_cursor = [](const morv_core::Json& page) -> std::optional<std::string> {
    const auto last = page.find("last_id");
    if (last == page.end() || !last->is_string()) {
      return std::nullopt;
    }
    return last->get<std::string>();
  };
  co_return co_await provider::collect_pages(
      [this](std::optional<std::string> after_id) { return list_page(std::move(after_id)); },
      next_cursor, "The file listing has more pages but no \"last_id\".", &connection_error);
}

// An Asio awaitable starts only when awaited, so the string behind `file_id` must live until then.
// Once the path is built, the reference is no longer read.
boost::asio::awaitable<morv_core::Json> BetaFiles::retrieve_metadata(const std::string& file_id) {
  const std::string path = file_resource_path(file_id);
  http::QueryParams query;
  http::RequestBody none;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("GET", path, std::move(query), std::move(none),
                                      std::move(options));
}

boost::asio::awaitable<http::ByteStream> BetaFiles::download(const std::string& file_id) {
  const std::string path = file_resource_path(file_id) + "/content";
  http::QueryParams query;
  RequestOptions options = files_beta_options();
  // The body is handed back as a stream instead of parsed JSON, so the caller reads the content
  // after this coroutine has finished.
  co_return co_await transport_->open_get(path, std::move(query), std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaFiles::delete_(const std::string& file_id) {
  const std::string path = file_resource_path(file_id);
  http::QueryParams query;
  http::RequestBody none;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("DELETE", path, std::move(query), std::move(none),
                                      std::move(options));
}

}  // namespace platform::anthropic
