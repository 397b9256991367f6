/*
 * Reads one long-running operation by name, checking the name before it becomes a URL path and the
 * answer before it is returned as a record.
 */
#include "platform/google_genai/operations.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/google_genai/resources.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::google_genai {

boost::asio::awaitable<morv_core::Json> Operations::get(std::string name) {
  // Without a slash the whole name is the collection, so "batches" alone passes the next test;
  // `checked_resource_name` then refuses it for having fewer than two segments.
  const std::string_view collection = std::string_view(name).substr(0, name.find('/'));
  if (collection != "fileSearchStores" && collection != "batches")
    throw morv_core::ValueError("Invalid operation name: '" + name + "'.");
  std::string url =
      client_.base_url() + "/v1beta/" + checked_resource_name(name, collection, /*nested=*/true);
  const http::HttpResponse response = co_await client_.send(http::HttpRequest::get(std::move(url)));
  morv_core::Json operation = json_of(response, "The operations service");
  if (!operation.contains("name") || !operation["name"].is_string())
    throw malformed_response_error("The operations service answered without an operation.");
  co_return operation;
}

}  // namespace platform::google_genai
