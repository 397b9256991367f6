/*
 * Creates, lists, deletes and fills file search stores by building URLs under the client's base
 * and passing the work to the shared client and resource helpers. Names go through
 * checked_resource_name before they enter a URL, and the answers to create and upload must carry a
 * "name" text, which callers need to address the record later. The methods are coroutines that use
 * the client by reference, so both this object and the client must live until the await ends.
 */
#include "platform/google_genai/file_search_stores.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

constexpr std::string_view kCollection = "fileSearchStores";

std::string store_url(const Client& client, std::string_view name) {
  return client.base_url() + "/v1beta/" + checked_resource_name(name, kCollection);
}

Json record_of(const http::HttpResponse& response) {
  Json record = json_of(response, "The file search stores service");
  // contains is false for anything but an object, so the indexing after it neither throws on an
  // array nor inserts a missing key.
  if (!record.contains("name") || !record["name"].is_string())
    throw malformed_response_error("The file search stores service answered without a name.");
  return record;
}

}  // namespace

boost::asio::awaitable<Json> FileSearchStores::create(Json config) {
  // A null configuration would be sent as the JSON text null; an empty object creates a store with
  // no fields given.
  if (config.is_null())
    config = Json::object();
  const http::HttpResponse response = co_await client_.send(http::HttpRequest::post_json(
      client_.base_url() + "/v1beta/" + std::string(kCollection), std::move(config)));
  co_return record_of(response);
}

boost::asio::awaitable<Page> FileSearchStores::list(ListConfig config) {
  co_return co_await list_page(client_, client_.base_url() + "/v1beta/" + std::string(kCollection),
                               "fileSearchStores", std::move(config));
}

boost::asio::awaitable<void> FileSearchStores::delete_(std::string name, bool force) {
  std::vector<std::pair<std::string, std::string>> query;
  // The parameter is sent only when set, so a plain delete has no query at all.
  if (force)
    query.emplace_back("force", "true");
  co_await delete_resource(client_, store_url(client_, name), std::move(query));
}

boost::asio::awaitable<Json> FileSearchStores::upload_to_file_search_store(std::string name,
                                                                           std::string data,
                                                                           Json config) {
  // find is called only on an object; for anything else the iterator is merely given a value, and
  // the test below stops before using it.
  auto mime = config.is_object() ? config.find("mime_type") : config.end();
  if (!config.is_object() || mime == config.end() || !mime->is_string())
    throw morv_core::ValueError("The upload configuration needs a 'mime_type' text.");
  // Copied out because the iterator points into config, which is moved away in the upload call.
  const std::string mime_type = mime->get<std::string>();
  const std::string path = checked_resource_name(name, kCollection);
  http::HttpResponse finished = co_await upload_resumable(
      client_, client_.base_url() + "/upload/v1beta/" + path + ":uploadToFileSearchStore",
      std::move(config), std::move(data), mime_type);
  co_return record_of(finished);
}

}  // namespace platform::google_genai
