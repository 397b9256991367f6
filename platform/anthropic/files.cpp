#include "platform/anthropic/files.hpp"

#include <set>
#include <utility>

#include "platform/anthropic/client.hpp"
#include "platform/anthropic/errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"

namespace platform::anthropic {

namespace {

RequestOptions files_beta_options() {
  RequestOptions options;
  options.betas.emplace_back(kFilesBeta);
  return options;
}

std::string file_resource_path(const std::string& file_id) {
  return "v1/files/" + http::path_escape(file_id);
}

}  // namespace

BetaFiles::BetaFiles(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> BetaFiles::upload(FileUpload file) {
  http::MultipartForm form;
  form.add_file(
      "file", file.filename.empty() ? "upload" : std::move(file.filename),
      file.content_type.empty() ? "application/octet-stream" : std::move(file.content_type),
      std::move(file.data));
  http::RequestBody body = std::move(form);
  http::QueryParams query;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("POST", "v1/files", std::move(query), std::move(body),
                                      std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaFiles::list_page(std::optional<std::string> after_id) {
  http::QueryParams query;
  if (after_id) {
    query.emplace_back("after_id", *after_id);
  }
  http::RequestBody none;
  RequestOptions options = files_beta_options();
  co_return co_await transport_->send("GET", "v1/files", std::move(query), std::move(none),
                                      std::move(options));
}

boost::asio::awaitable<std::vector<morv_core::Json>> BetaFiles::list() {
  std::vector<morv_core::Json> records;
  std::optional<std::string> after_id;
  std::set<std::string> followed;
  while (true) {
    const morv_core::Json page = co_await list_page(after_id);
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
    const auto last = page.find("last_id");
    if (last == page.end() || !last->is_string()) {
      throw connection_error("The file listing has more pages but no \"last_id\".");
    }
    after_id = last->get<std::string>();
    if (!followed.insert(*after_id).second) {
      throw connection_error("The file listing repeats the page after " + *after_id + ".");
    }
  }
}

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
