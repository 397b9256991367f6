/*
 * Fills in the defaults of an upload part and gathers a paged listing into one vector. Each page's
 * records are appended first; the page then decides whether the loop ends or which cursor the next
 * fetch gets. A throw discards the records gathered so far.
 */
#include "platform/provider/files_api.hpp"

#include <set>
#include <utility>

namespace platform::provider {

void add_file_part(http::MultipartForm& form, std::string name, FileUpload file) {
  form.add_file(
      std::move(name), file.filename.empty() ? "upload" : std::move(file.filename),
      file.content_type.empty() ? "application/octet-stream" : std::move(file.content_type),
      std::move(file.data));
}

namespace {

bool has_more(const morv_core::Json& page, const morv_core::Json& data) {
  const auto more = page.find("has_more");
  // A missing or non-boolean flag counts as false, and an empty page ends the listing even when
  // the flag is true.
  return more != page.end() && more->is_boolean() && more->get<bool>() && !data.empty();
}

}  // namespace

boost::asio::awaitable<std::vector<morv_core::Json>> collect_pages(
    const PageFetch& fetch_page, const PageCursor& next_cursor,
    std::string_view missing_cursor_message, RawProviderError (*malformed)(std::string message)) {
  std::vector<morv_core::Json> records;
  std::optional<std::string> cursor;
  std::set<std::string> followed;
  while (true) {
    const morv_core::Json page = co_await fetch_page(cursor);
    const auto data = page.find("data");
    if (data == page.end() || !data->is_array()) {
      throw malformed("The file listing holds no \"data\" list.");
    }
    records.insert(records.end(), data->begin(), data->end());
    if (!has_more(page, *data)) {
      co_return records;
    }
    cursor = next_cursor(page);
    if (!cursor) {
      throw malformed(std::string(missing_cursor_message));
    }
    // With the cursors a, b, a the third page throws, so no cursor is fetched twice.
    if (!followed.insert(*cursor).second) {
      throw malformed("The file listing repeats the page after " + *cursor + ".");
    }
  }
}

}  // namespace platform::provider
