// What the provider Files APIs share: the file part of an upload and the
// listing served in pages.
//
//   http::MultipartForm form;
//   provider::add_file_part(form, "file", std::move(upload));
//   std::vector<Json> all = co_await provider::collect_pages(
//       [&](std::optional<std::string> after) { return list_page(std::move(after)); },
//       [](const Json& page) -> std::optional<std::string> {
//         if (!page.contains("last_id")) return std::nullopt;
//         return page["last_id"].get<std::string>();
//       },
//       "The file listing has more pages but no \"last_id\".", &connection_error);
//
// `collect_pages` raises `malformed(...)` for a page without a "data" list, a
// page that promises more (`has_more`) without a cursor, and a cursor it
// already followed (a service that would otherwise keep it looping); the
// errors of `fetch_page` pass unchanged.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/request.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::provider {

// One file of a multipart upload.
struct FileUpload {
  std::string filename;
  std::string content_type;
  std::string data;
};

// Adds `file` as the part `name`; a file without a name is sent as "upload",
// one without a type as "application/octet-stream".
void add_file_part(http::MultipartForm& form, std::string name, FileUpload file);

using PageFetch =
    std::function<boost::asio::awaitable<morv_core::Json>(std::optional<std::string>)>;
using PageCursor = std::function<std::optional<std::string>(const morv_core::Json& page)>;

// The "data" records of every page, asking `fetch_page` for the first page
// with no cursor and for each next one with the cursor `next_cursor` reads
// off the page before it.
boost::asio::awaitable<std::vector<morv_core::Json>> collect_pages(
    const PageFetch& fetch_page, const PageCursor& next_cursor,
    std::string_view missing_cursor_message, RawProviderError (*malformed)(std::string message));

}  // namespace platform::provider
