/*
 * The common steps of the resource services: checking names, reading JSON answers, listing,
 * deleting and uploading. The functions keep no state between calls, and each request goes out
 * through the `Client` passed in. A listing is read one page per call; the caller passes the
 * returned token back in `ListConfig` to get the next one. An upload takes two requests, the
 * second going to an address that the first one's answer supplies.
 */
#include "platform/google_genai/resources.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"
#include "platform/json_reader.hpp"

namespace platform::google_genai {

namespace {

// Works on single bytes against spelled-out ASCII ranges, so the locale plays no part; "%2e" is
// refused for its percent sign and "é" for its non-ASCII bytes.
bool safe_segment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..")
    return false;
  for (char c : segment) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (!word)
      return false;
  }
  return true;
}

}  // namespace

std::string checked_resource_name(std::string_view name, std::string_view collection, bool nested) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    // Empty pieces are kept, not swallowed: "batches/" splits into "batches" and "", and the empty
    // segment then makes the name invalid.
    const std::size_t slash = name.find('/', start);
    segments.push_back(
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start));
    if (slash == std::string_view::npos)
      break;
    start = slash + 1;
  }
  // `front` needs no test for emptiness, since the loop above adds one segment even for an empty
  // name.
  bool safe =
      (nested ? segments.size() >= 2 : segments.size() == 2) && segments.front() == collection;
  for (std::string_view segment : segments)
    safe = safe && safe_segment(segment);
  if (!safe)
    throw morv_core::ValueError("Invalid resource name: '" + std::string(name) + "'.");
  return std::string(name);
}

morv_core::Json json_of(const http::HttpResponse& response, std::string_view service) {
  morv_core::Json body;
  // An empty body reads as {}, so callers that need a member have to look for it themselves.
  // Whatever the reader throws, a syntax error or too much depth, comes out as the one
  // malformed-response error.
  try {
    body = response.body.empty() ? morv_core::Json::object() : platform::read_json(response.body);
  } catch (const std::exception&) {
    throw malformed_response_error(std::string(service) +
                                   " answered with a body that is not JSON.");
  }
  if (!body.is_object())
    throw malformed_response_error(std::string(service) + " answered with no JSON object.");
  return body;
}

boost::asio::awaitable<Page> list_page(Client& client, std::string url, std::string_view member,
                                       ListConfig config) {
  http::HttpRequest request = http::HttpRequest::get(std::move(url));
  if (config.page_size)
    request.query.emplace_back("pageSize", std::to_string(*config.page_size));
  if (config.page_token)
    request.query.emplace_back("pageToken", *config.page_token);
  const http::HttpResponse response = co_await client.send(std::move(request));
  const morv_core::Json body = json_of(response, "The listing");
  Page page;
  // An empty collection is answered with no member at all.
  if (auto it = body.find(member); it != body.end()) {
    if (!it->is_array())
      throw malformed_response_error("The listing's '" + std::string(member) + "' is no list.");
    // One entry that is no object fails the whole page; entries are not dropped silently.
    for (const morv_core::Json& item : *it) {
      if (!item.is_object())
        throw malformed_response_error("The listing holds an entry that is no record.");
      page.items.push_back(item);
    }
  }
  // A missing, empty or non-string token leaves `next_page_token` unset, which is how a caller's
  // loop sees the last page.
  if (auto token = body.find("nextPageToken");
      token != body.end() && token->is_string() && !token->get<std::string>().empty()) {
    page.next_page_token = token->get<std::string>();
  }
  co_return page;
}

boost::asio::awaitable<void> delete_resource(
    Client& client, std::string url, std::vector<std::pair<std::string, std::string>> query) {
  http::HttpRequest request;
  request.method = "DELETE";
  request.url = std::move(url);
  request.query = std::move(query);
  // The answer is dropped, so success means only that `send` did not throw.
  co_await client.send(std::move(request));
}

boost::asio::awaitable<http::HttpResponse> upload_resumable(Client& client, std::string start_url,
                                                            morv_core::Json start_body,
                                                            std::string data,
                                                            std::string mime_type) {
  http::HttpRequest start =
      http::HttpRequest::post_json(std::move(start_url), std::move(start_body));
  start.headers.set("X-Goog-Upload-Protocol", "resumable");
  start.headers.set("X-Goog-Upload-Command", "start");
  // Size and type are read while `data` and `mime_type` are still whole; both are moved into the
  // second request below.
  start.headers.set("X-Goog-Upload-Header-Content-Length", std::to_string(data.size()));
  start.headers.set("X-Goog-Upload-Header-Content-Type", mime_type);
  http::HttpResponse started = co_await client.send(std::move(start));

  auto upload_url = started.headers.get("X-Goog-Upload-URL");
  if (!upload_url || upload_url->empty())
    throw malformed_response_error("The upload was not started: no upload URL in the answer.");
  // Compared before the second request is built, so no bytes go to the announced address until it
  // matches. Only the origin counts; the path may differ from the base URL's.
  if (http::Url::parse(*upload_url).origin() != http::Url::parse(client.base_url()).origin())
    throw malformed_response_error("The upload URL lies on another host than the service.");

  http::HttpRequest finish;
  finish.method = "POST";
  finish.url = *upload_url;
  finish.body = http::RawBody{std::move(data), std::move(mime_type)};
  // All bytes go in this one request, hence the offset 0 and the finalizing command together with
  // the data.
  finish.headers.set("X-Goog-Upload-Command", "upload, finalize");
  finish.headers.set("X-Goog-Upload-Offset", "0");
  co_return co_await client.send(std::move(finish));
}

}  // namespace platform::google_genai
