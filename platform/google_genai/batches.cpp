/*
 * Turns a list of generate-content requests into one batch operation on the service, and the
 * service's operations back into flat job records. `create` wraps the requests and posts them
 * through the client's model call, while calls on an existing job build a /v1beta/batches URL from
 * a name that is checked first. The answers to create, get and list pass through `job_of`, so
 * callers see one record shape whichever call they made. The only state is a reference to the
 * client, which must outlive this object and its calls in flight.
 */
#include "platform/google_genai/batches.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;

// A missing member leaves no key in `to`, so readers of the record must test for the key; a member
// that is present but null is copied as null.
void copy_member(const Json& from, std::string_view name, Json& to, std::string_view as) {
  if (auto it = from.find(name); it != from.end())
    to[std::string(as)] = *it;
}

// The service nests the answers twice ({"inlinedResponses": {"inlinedResponses":
// [...]}}), in the batch's "output" while it is kept and in the operation's
// "response" once it is done.
const Json* inlined_responses(const Json& holder) {
  auto outer = holder.find("inlinedResponses");
  if (outer == holder.end() || !outer->is_object())
    return nullptr;
  auto inner = outer->find("inlinedResponses");
  return inner != outer->end() && inner->is_array() ? &*inner : nullptr;
}

// {"contents": C, "metadata": M} becomes {"request": {"contents": C}, "metadata": M}. Other field
// names go into "request" unchanged and unchecked.
Json inline_request(const Json& request) {
  if (!request.is_object())
    throw morv_core::ValueError("An inline batch request must be a mapping.");
  Json wire = {{"request", Json::object()}};
  for (const auto& [name, value] : request.items()) {
    if (name == "metadata")
      wire["metadata"] = value;
    else
      wire["request"][name] = value;
  }
  return wire;
}

Json batch_body(const std::string& model, const std::vector<Json>& src, const Json& config) {
  Json batch = {{"model", "models/" + model}};
  if (config.is_object()) {
    for (const auto& [name, value] : config.items()) {
      if (name != "display_name") {
        throw morv_core::ValueError("Unknown batch job configuration field: '" + name + "'.");
      }
      batch["displayName"] = value;
    }
  }
  Json requests = Json::array();
  for (const Json& request : src)
    requests.push_back(inline_request(request));
  // The nested braces build objects, so the list ends up at batch.inputConfig.requests.requests.
  batch["inputConfig"] = {{"requests", {{"requests", std::move(requests)}}}};
  return {{"batch", std::move(batch)}};
}

}  // namespace

// Works on an operation in any stage: what the service has not filled in yet is left out, and only
// a missing name is an error.
Json Batches::job_of(const Json& operation) {
  const Json empty = Json::object();
  auto metadata_it = operation.find("metadata");
  // Both branches are lvalues of the same type, so this binds without a copy; `empty` has to be a
  // named object that lives as long as `batch`.
  const Json& batch =
      metadata_it != operation.end() && metadata_it->is_object() ? *metadata_it : empty;
  Json job = Json::object();
  if (auto name = batch.find("name"); name != batch.end() && name->is_string())
    job["name"] = *name;
  else if (auto op_name = operation.find("name"); op_name != operation.end())
    job["name"] = *op_name;
  // Reached without a string name when the metadata has none and the operation's own name is
  // absent or of another kind. Later calls need the name, so such a record is refused.
  if (!job.contains("name") || !job["name"].is_string())
    throw malformed_response_error("The batches service answered without a batch job.");
  copy_member(batch, "displayName", job, "display_name");
  copy_member(batch, "state", job, "state");
  copy_member(batch, "model", job, "model");
  copy_member(batch, "createTime", job, "create_time");
  copy_member(batch, "updateTime", job, "update_time");
  copy_member(batch, "batchStats", job, "batch_stats");
  copy_member(operation, "error", job, "error");
  const Json* responses = nullptr;
  if (auto output = batch.find("output"); output != batch.end() && output->is_object())
    responses = inlined_responses(*output);
  // Consulted only when "output" gave no list, so "output" wins if both are present. With neither,
  // the job has no "dest" at all.
  if (auto response = operation.find("response");
      responses == nullptr && response != operation.end() && response->is_object()) {
    responses = inlined_responses(*response);
  }
  if (responses != nullptr)
    job["dest"] = {{"inlined_responses", *responses}};
  return job;
}

boost::asio::awaitable<Json> Batches::create(std::string model, std::vector<Json> src,
                                             Json config) {
  // The body is built before anything is sent, so a bad request or configuration field throws
  // without network traffic.
  Json body = batch_body(model, src, config);
  const std::string method = "batchGenerateContent";
  Json operation = co_await client_.call_model(model, method, std::move(body));
  co_return job_of(operation);
}

boost::asio::awaitable<Json> Batches::get(std::string name) {
  std::string url = client_.base_url() + "/v1beta/" + checked_resource_name(name, "batches");
  const http::HttpResponse response = co_await client_.send(http::HttpRequest::get(std::move(url)));
  co_return job_of(json_of(response, "The batches service"));
}

boost::asio::awaitable<Page> Batches::list(ListConfig config) {
  Page page = co_await list_page(client_, client_.base_url() + "/v1beta/batches", "operations",
                                 std::move(config));
  // Records are replaced in place, and one item without a name fails the whole page.
  for (Json& item : page.items)
    item = job_of(item);
  co_return page;
}

boost::asio::awaitable<void> Batches::cancel(std::string name) {
  std::string url =
      client_.base_url() + "/v1beta/" + checked_resource_name(name, "batches") + ":cancel";
  // The answer's body is dropped; a failure shows only as an exception from `send`.
  co_await client_.send(http::HttpRequest::post_json(std::move(url), Json::object()));
}

boost::asio::awaitable<void> Batches::delete_(std::string name) {
  co_await delete_resource(
      client_, client_.base_url() + "/v1beta/" + checked_resource_name(name, "batches"));
}

}  // namespace platform::google_genai
