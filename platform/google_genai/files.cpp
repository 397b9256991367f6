/*
 * Stores, reads, lists and removes files at the Gemini files endpoints, with no state beyond a
 * reference to the client, which must outlive this object and its pending calls. Answers to an
 * upload and to a read pass through one check that returns the bare file record, so callers get
 * the same shape from both. The name in that record is what the read and delete calls take to
 * address the file.
 */
#include "platform/google_genai/files.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/google_genai/resources.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

Json file_of(const http::HttpResponse& response) {
  Json body = json_of(response, "The files service");
  // The finishing upload wraps the record in {"file": ...}; a read does not.
  if (auto file = body.find("file"); file != body.end() && file->is_object())
    return std::move(*file);
  // Reading or deleting the file later needs its name, so an answer without one is refused here.
  if (!body.contains("name"))
    throw malformed_response_error("The files service answered without a file.");
  return body;
}

std::string checked_name(std::string_view name) {
  return checked_resource_name(name, "files");
}

}  // namespace

boost::asio::awaitable<Json> Files::upload(std::string data, UploadFileConfig config) {
  Json file = {{"mime_type", config.mime_type}};
  if (config.display_name)
    file["display_name"] = *config.display_name;
  Json start = {{"file", std::move(file)}};
  std::string url = client_.base_url() + "/upload/v1beta/files";
  http::HttpResponse finished = co_await upload_resumable(client_, std::move(url), std::move(start),
                                                          std::move(data), config.mime_type);
  co_return file_of(finished);
}

boost::asio::awaitable<Json> Files::get(std::string name) {
  // The name is checked while the URL is built, so a bad one throws before the request is sent.
  std::string url = client_.base_url() + "/v1beta/" + checked_name(name);
  http::HttpResponse response = co_await client_.send(http::HttpRequest::get(std::move(url)));
  co_return file_of(response);
}

boost::asio::awaitable<Page> Files::list(ListConfig config) {
  co_return co_await list_page(client_, client_.base_url() + "/v1beta/files", "files",
                               std::move(config));
}

boost::asio::awaitable<void> Files::delete_(std::string name) {
  co_await delete_resource(client_, client_.base_url() + "/v1beta/" + checked_name(name));
}

}  // namespace platform::google_genai
