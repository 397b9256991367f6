// What the Gen AI resource services share: resource names checked before they
// become URL paths, JSON answers read with the depth limit, the resumable
// upload protocol and long-running operations.
//
//   std::string path = checked_resource_name("batches/abc", "batches");
//   Json record = json_of(response, "The batches service");
//   http::HttpResponse done = co_await upload_resumable(client, url, start_body, bytes,
//   "text/plain");
//
// A resource name is "<collection>/<id>", or with `nested` any longer path
// under it ("fileSearchStores/s1/upload/operations/o1"); every segment holds
// letters, digits, "-", "_" or "." only, and none is "." or "..", so a name can
// never reach outside its own path.
//
// Throws: `morv_core::ValueError` for a name outside that form;
// "google.genai.errors.APIError" for an answer that is no JSON object, an
// upload without an upload URL or with one on another origin; the client's
// status and transport errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"

namespace platform::http {
struct HttpResponse;
}  // namespace platform::http

namespace platform::google_genai {

class Client;

// One page of a listing and the token of the next one.
struct Page {
  std::vector<morv_core::Json> items;
  std::optional<std::string> next_page_token;
};

struct ListConfig {
  std::optional<int> page_size;
  std::optional<std::string> page_token;
};

std::string checked_resource_name(std::string_view name, std::string_view collection,
                                  bool nested = false);

// The response body as a JSON object; `service` names the sender in the error.
morv_core::Json json_of(const http::HttpResponse& response, std::string_view service);

// GETs `url` with the listing's paging parameters and returns the entries of
// `member` ("files", "operations", ...) with the next page's token.
boost::asio::awaitable<Page> list_page(Client& client, std::string url, std::string_view member,
                                       ListConfig config);

// DELETEs `url` with `query`; the answer's body is not read.
boost::asio::awaitable<void> delete_resource(
    Client& client, std::string url, std::vector<std::pair<std::string, std::string>> query = {});

// The two steps of the resumable upload: "start" to `start_url` announcing the
// size and type with `start_body`, then "upload, finalize" with the bytes to
// the announced upload URL, which must lie on the client's origin (the
// request carries the credentials).
boost::asio::awaitable<http::HttpResponse> upload_resumable(Client& client, std::string start_url,
                                                            morv_core::Json start_body,
                                                            std::string data,
                                                            std::string mime_type);

}  // namespace platform::google_genai
