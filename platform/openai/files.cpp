/*
 * Maps each file operation to one request on the shared Transport, with paths relative to its
 * base. Uploads and deletions go through send, JSON reads through get, and downloads through
 * open_get, which yields a byte stream instead of parsed JSON. The full listing is built by
 * feeding list_page a cursor taken from the page before.
 */
#include "platform/openai/files.hpp"

#include <utility>

#include "platform/http/request.hpp"
#include "platform/http/url.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/errors.hpp"
#include "platform/provider/files_api.hpp"

namespace platform::openai {

Files::Files(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> Files::create(FileUpload file, std::string purpose) {
  http::MultipartForm form;
  form.add_field("purpose", std::move(purpose));
  provider::add_file_part(form, "file", std::move(file));
  http::RequestBody body = std::move(form);
  const RequestOptions options;
  co_return co_await transport_->send("POST", "files", std::move(body), options);
}

boost::asio::awaitable<morv_core::Json> Files::list_page(std::optional<std::string> after) {
  RequestOptions options;
  if (after) {
    // Without a cursor no "after" parameter is added, which asks for the first page.
    options.extra_query.emplace_back("after", *after);
  }
  co_return co_await transport_->get("files", options);
}

boost::asio::awaitable<std::vector<morv_core::Json>> Files::list() {
  // The next page starts after the last record of this one.
  const auto next_cursor = [](const morv_core::Json& page) -> std::optional<std::string> {
    // back() requires a non-empty array, so the cursor may only be taken from a page that holds
    // records.
    const morv_core::Json& last = page.at("data").back();
    if (!last.is_object() || !last.contains("id") || !last["id"].is_string()) {
      return std::nullopt;
    }
    return last["id"].get<std::string>();
  };
  co_return co_await provider::collect_pages(
      [this](std::optional<std::string> after) { return list_page(std::move(after)); }, next_cursor,
      "The file listing's last record has no \"id\".", &connection_error);
}

boost::asio::awaitable<morv_core::Json> Files::retrieve(const std::string& file_id) {
  const std::string path = "files/" + http::path_escape(file_id);
  const RequestOptions options;
  // Awaiting here, rather than handing back the inner awaitable, keeps path and options alive in
  // this coroutine's frame until the request ends.
  co_return co_await transport_->get(path, options);
}

boost::asio::awaitable<http::ByteStream> Files::content(const std::string& file_id) {
  const std::string path = "files/" + http::path_escape(file_id) + "/content";
  const RequestOptions options;
  co_return co_await transport_->open_get(path, options);
}

boost::asio::awaitable<morv_core::Json> Files::delete_(const std::string& file_id) {
  // The coroutine body runs only once awaited, so the string behind file_id must still exist then.
  const std::string path = "files/" + http::path_escape(file_id);
  const RequestOptions options;
  http::RequestBody none;
  co_return co_await transport_->send("DELETE", path, std::move(none), options);
}

}  // namespace platform::openai
