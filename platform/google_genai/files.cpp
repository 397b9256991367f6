#include "platform/google_genai/files.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

constexpr std::string_view kFilePrefix = "files/";

Json file_of(const http::HttpResponse& response) {
  Json body;
  try {
    body = morv_core::parse_json(response.body);
  } catch (const std::exception&) {
    throw malformed_response_error("The files service answered with a body that is not JSON.");
  }
  // The finishing upload wraps the record in {"file": ...}; a read does not.
  if (body.is_object() && body.contains("file") && body["file"].is_object())
    return body["file"];
  if (!body.is_object() || !body.contains("name"))
    throw malformed_response_error("The files service answered without a file.");
  return body;
}

std::string checked_name(std::string_view name) {
  std::string_view id = name.substr(0, kFilePrefix.size()) == kFilePrefix
                            ? name.substr(kFilePrefix.size())
                            : std::string_view();
  bool safe = !id.empty();
  for (char c : id) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    safe = safe && word;
  }
  if (!safe)
    throw morv_core::ValueError("Invalid file name: '" + std::string(name) + "'.");
  return std::string(name);
}

}  // namespace

boost::asio::awaitable<Json> Files::upload(std::string data, UploadFileConfig config) {
  Json file = {{"mime_type", config.mime_type}};
  if (config.display_name)
    file["display_name"] = *config.display_name;
  http::HttpRequest start =
      http::HttpRequest::post_json(client_.base_url() + "/upload/v1beta/files", {{"file", file}});
  start.headers.set("X-Goog-Upload-Protocol", "resumable");
  start.headers.set("X-Goog-Upload-Command", "start");
  start.headers.set("X-Goog-Upload-Header-Content-Length", std::to_string(data.size()));
  start.headers.set("X-Goog-Upload-Header-Content-Type", config.mime_type);
  http::HttpResponse started = co_await client_.send(std::move(start));

  auto upload_url = started.headers.get("X-Goog-Upload-URL");
  if (!upload_url || upload_url->empty())
    throw malformed_response_error("The upload was not started: no upload URL in the answer.");
  if (http::Url::parse(*upload_url).origin() != http::Url::parse(client_.base_url()).origin())
    throw malformed_response_error("The upload URL lies on another host than the service.");

  http::HttpRequest finish;
  finish.method = "POST";
  finish.url = *upload_url;
  finish.body = http::RawBody{std::move(data), config.mime_type};
  finish.headers.set("X-Goog-Upload-Command", "upload, finalize");
  finish.headers.set("X-Goog-Upload-Offset", "0");
  http::HttpResponse finished = co_await client_.send(std::move(finish));
  co_return file_of(finished);
}

boost::asio::awaitable<Json> Files::get(std::string name) {
  std::string url = client_.base_url() + "/v1beta/" + checked_name(name);
  http::HttpResponse response = co_await client_.send(http::HttpRequest::get(std::move(url)));
  co_return file_of(response);
}

}  // namespace platform::google_genai
