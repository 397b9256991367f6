#include "platform/openai/files.hpp"

#include <set>
#include <utility>

#include "platform/http/request.hpp"
#include "platform/http/url.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/errors.hpp"

namespace platform::openai {

Files::Files(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> Files::create(FileUpload file, std::string purpose) {
  http::MultipartForm form;
  form.add_field("purpose", std::move(purpose));
  form.add_file(
      "file", file.filename.empty() ? "upload" : std::move(file.filename),
      file.content_type.empty() ? "application/octet-stream" : std::move(file.content_type),
      std::move(file.data));
  http::RequestBody body = std::move(form);
  const RequestOptions options;
  co_return co_await transport_->send("POST", "files", std::move(body), options);
}

boost::asio::awaitable<morv_core::Json> Files::list_page(std::optional<std::string> after) {
  RequestOptions options;
  if (after) {
    options.extra_query.emplace_back("after", *after);
  }
  co_return co_await transport_->get("files", options);
}

boost::asio::awaitable<std::vector<morv_core::Json>> Files::list() {
  std::vector<morv_core::Json> records;
  std::optional<std::string> after;
  std::set<std::string> followed;
  while (true) {
    const morv_core::Json page = co_await list_page(after);
    const auto data = page.find("data");
    if (data == page.end() || !data->is_array()) {
      throw connection_error("The file listing holds no \"data\" list.");
    }
    for (const auto& record : *data) {
      records.push_back(record);
    }
    const auto more = page.find("has_more");
    if (more == page.end() || !more->is_boolean() || !more->get<bool>() || data->empty()) {
      co_return records;
    }
    const morv_core::Json& last = data->back();
    if (!last.is_object() || !last.contains("id") || !last["id"].is_string()) {
      throw connection_error("The file listing's last record has no \"id\".");
    }
    after = last["id"].get<std::string>();
    if (!followed.insert(*after).second) {
      throw connection_error("The file listing repeats the page after " + *after + ".");
    }
  }
}

boost::asio::awaitable<morv_core::Json> Files::retrieve(const std::string& file_id) {
  const std::string path = "files/" + http::path_escape(file_id);
  const RequestOptions options;
  co_return co_await transport_->get(path, options);
}

boost::asio::awaitable<http::ByteStream> Files::content(const std::string& file_id) {
  const std::string path = "files/" + http::path_escape(file_id) + "/content";
  const RequestOptions options;
  co_return co_await transport_->open_get(path, options);
}

boost::asio::awaitable<morv_core::Json> Files::delete_(const std::string& file_id) {
  const std::string path = "files/" + http::path_escape(file_id);
  const RequestOptions options;
  http::RequestBody none;
  co_return co_await transport_->send("DELETE", path, std::move(none), options);
}

}  // namespace platform::openai
