/*
 * Sends a list of requests as one Gen AI batch job and turns the job's record back into keyed
 * outputs. The client calls run inside callbacks handed to `scope_`; what they fetch is copied
 * into locals of the surrounding coroutine and worked on after the scope has ended. `create` tags
 * each request with its id as metadata, and `results_of` reads that tag back to key the answers.
 * `status` and `list` translate job states through one table that knows both prefixes, while
 * `results_of` tests the state's ending itself.
 */
#include "morv_inference/lm_invoker/operations/batch_operations/google_batch_operations.hpp"

#include <set>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/google/output.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "platform/google_genai/batches.hpp"
#include "platform/google_genai/client.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;
using morv_inference::internal::optional_text;
using morv_inference::internal::required_text;

namespace {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::BatchStatus;
using GenAiBatchClientRef = platform::google_genai::Client&;

// Compared as an ending, so that "JOB_STATE_SUCCEEDED" and "BATCH_STATE_SUCCEEDED" both match.
constexpr std::string_view kSucceeded = "SUCCEEDED";

std::string google_job_state(const Json& job) {
  return optional_text(job, "state");
}

// The client library prints a record as its fields, "name=value" with the
// value's repr, separated by blanks.
std::string printed_record(const Json& record) {
  // A value without fields is printed whole.
  if (!record.is_object())
    return morv_core::py_str(record);
  std::string text;
  for (const auto& [name, value] : record.items()) {
    // The blank goes before each field but the first: {"code": 3, "message": "bad"} becomes
    // "code=3 message='bad'".
    if (!text.empty())
      text += ' ';
    text += name + "=" + morv_core::py_repr(value);
  }
  return text;
}

// The request id the service handed back beside an answer, when there is one.
std::optional<std::string> google_request_key(const Json& response) {
  const Json& key = optional_member(optional_member(response, "metadata"), "key");
  // A missing or non-text key counts as no id, which makes `results_of` fall back to the entry's
  // position.
  if (!key.is_string())
    return std::nullopt;
  return key.get<std::string>();
}

// Picks the caller's ids out of the free-form arguments of `retrieve`. An absent or null member
// gives an empty list, which `results_of` reads as "no ids given"; a list that is itself empty
// means the same.
std::vector<std::string> custom_request_ids(const Json& kwargs) {
  std::vector<std::string> ids;
  if (!kwargs.is_object())
    return ids;
  auto it = kwargs.find("custom_request_ids");
  if (it == kwargs.end() || it->is_null())
    return ids;
  if (!it->is_array())
    throw morv_core::TypeError("`custom_request_ids` must be a list of strings.");
  for (const Json& id : *it) {
    // One wrong element rejects the whole list. Skipping it would shift the ids after it against
    // the responses, which are matched by position.
    if (!id.is_string())
      throw morv_core::TypeError("`custom_request_ids` must be a list of strings.");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace

GoogleBatchOperations::GoogleBatchOperations(BaseLMInvoker& invoker,
                                             ClientScope<platform::google_genai::Client> scope,
                                             ResponseParser parse_response)
    : BatchOperations(invoker),
      scope_(std::move(scope)),
      parse_response_(std::move(parse_response)) {}

// The bare state names; `BATCH_STATUS_MAP` puts the prefixes in front and finds the status again
// by index, so it follows this table's order and size. A new state needs an entry here only.
const BatchStatusMap& GoogleBatchOperations::JOB_STATE_MAP() {
  static const BatchStatusMap kMap{
      {"PENDING", BatchStatus::kInProgress}, {"RUNNING", BatchStatus::kInProgress},
      {"SUCCEEDED", BatchStatus::kFinished}, {"FAILED", BatchStatus::kFailed},
      {"CANCELLED", BatchStatus::kFailed},   {"EXPIRED", BatchStatus::kExpired},
  };
  return kMap;
}

// Looks up full state names such as "JOB_STATE_RUNNING". It is built once, on first use, by
// crossing the two prefixes with the bare names, which gives 2 * 6 = 12 entries.
const BatchStatusMap& GoogleBatchOperations::BATCH_STATUS_MAP() {
  // The keys are kept alive here for the views the table holds.
  static const std::vector<std::string> kKeys = [] {
    std::vector<std::string> keys;
    for (std::string_view prefix : {"JOB_STATE_", "BATCH_STATE_"}) {
      for (const auto& [state, status] : JOB_STATE_MAP())
        keys.push_back(std::string(prefix) + std::string(state));
    }
    return keys;
  }();
  // The table stores views into `kKeys`, so `kKeys` must be complete before this runs and must not
  // change later: growing the vector could move its strings and leave the views dangling.
  static const BatchStatusMap kMap = [] {
    BatchStatusMap map;
    const std::size_t states = JOB_STATE_MAP().size();
    // The keys run through all states once per prefix, so the remainder finds the state. Index 8
    // is "BATCH_STATE_SUCCEEDED": 8 % 6 = 2, the SUCCEEDED row, hence finished.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      map.emplace_back(kKeys[i], JOB_STATE_MAP()[i % states].second);
    return map;
  }();
  return kMap;
}

const SupportedMethods& GoogleBatchOperations::supported_methods() const {
  return _provider_methods();
}

boost::asio::awaitable<std::string> GoogleBatchOperations::create(
    BatchRequests requests, std::optional<Json> hyperparameters) {
  const BaseLMInvoker& owner = invoker();
  std::vector<Json> inline_requests;
  inline_requests.reserve(requests.size());
  // All requests are prepared before a client is opened, so an input that cannot be processed
  // stops the call with no job created.
  for (const auto& [request_id, request] : requests) {
    // The configuration (system instruction included) is the job's business
    // here, not the request's: only the contents travel.
    std::vector<schema::Message> messages =
        lm_invoker::internal::InvokerPeer::process_input(owner, request, hyperparameters).first;
    inline_requests.push_back(
        {{"contents", lm_invoker::internal::InvokerPeer::format_messages(owner, messages)},
         {"metadata", {{"key", request_id}}}});
  }
  // Null, a non-object and an empty object all end up as an empty configuration. The copy leaves
  // `hyperparameters` itself untouched.
  Json config = hyperparameters && hyperparameters->is_object() && !hyperparameters->empty()
                    ? *hyperparameters
                    : Json::object();
  const std::string model = owner.model_name().value_or(std::string());
  std::string batch_id;
  // The callback works on this coroutine's locals by reference; awaiting it here keeps them alive
  // until it ends. It moves the requests and the configuration away, so it can serve for one run
  // only.
  co_await scope_([&](GenAiBatchClientRef client) -> boost::asio::awaitable<void> {
    const Json job =
        co_await client.batches().create(model, std::move(inline_requests), std::move(config));
    // The service's name for the job is the batch id that the other operations take.
    batch_id = required_text(job, "name");
  });
  // `requests` was only read above, so its size still is the number of requests sent.
  _log_created(batch_id, requests.size());
  co_return batch_id;
}

boost::asio::awaitable<BatchStatus> GoogleBatchOperations::status(std::string batch_id) {
  std::string state;
  co_await scope_([&](GenAiBatchClientRef client) -> boost::asio::awaitable<void> {
    state = google_job_state(co_await client.batches().get(batch_id));
  });
  // The last argument closes the log line with a full stop; the returned status does not depend on
  // it.
  co_return _reported_status(batch_id, state, BATCH_STATUS_MAP(), ".");
}

boost::asio::awaitable<BatchResults> GoogleBatchOperations::retrieve(std::string batch_id,
                                                                     Json kwargs) {
  // Read first, so that a malformed id list throws before the service is asked.
  const std::vector<std::string> custom_ids = custom_request_ids(kwargs);
  Json job;
  co_await scope_([&](GenAiBatchClientRef client) -> boost::asio::awaitable<void> {
    job = co_await client.batches().get(batch_id);
  });
  // The answers lie inside the job record, so they are parsed after the client's scope has ended.
  // `job` and `custom_ids` are passed by reference and live in this coroutine until the await is
  // over.
  co_return co_await results_of(batch_id, job, custom_ids);
}

// Checks the state, then the presence of answers, then the number of ids, and only then reads the
// entries. Because of this order a wrong number of ids goes unreported for a job that did not
// succeed or has no answers: such a job gives empty results.
boost::asio::awaitable<BatchResults> GoogleBatchOperations::results_of(
    const std::string& batch_id, const Json& job, const std::vector<std::string>& custom_ids) {
  const morv_core::Logger& logger = lm_invoker::internal::InvokerPeer::logger(invoker());
  logger.info("Retrieved results for batch job with ID: " + py_repr_str(batch_id) + ".");
  BatchResults results;
  const std::string state = google_job_state(job);
  // Any other ending leads here, so a job still running is answered with empty results too, not
  // with an exception.
  if (!std::string_view(state).ends_with(kSucceeded)) {
    logger.info("Batch job " + py_repr_str(batch_id) + " did not succeed with state " +
                py_repr_str(state) + ".");
    if (auto error = job.find("error"); error != job.end() && is_truthy(*error))
      logger.info("Error: " + printed_record(*error) + ".");
    co_return results;
  }
  // Points into `job` to spare a copy of the answers. It stays null when "dest" or its list is
  // absent or of another type, which is then treated like an empty list.
  const Json* responses = nullptr;
  if (auto dest = job.find("dest"); dest != job.end() && dest->is_object()) {
    if (auto it = dest->find("inlined_responses"); it != dest->end() && it->is_array())
      responses = &*it;
  }
  if (responses == nullptr || responses->empty()) {
    logger.info("No results found.");
    co_return results;
  }
  // Ids are assigned by index, so the two lengths have to agree; with 3 responses, 2 ids throw.
  if (!custom_ids.empty() && custom_ids.size() != responses->size()) {
    throw morv_core::ValueError(
        "The length of custom_request_ids must match the number of responses.");
  }
  for (std::size_t i = 0; i < responses->size(); ++i) {
    const Json& entry = (*responses)[i];
    // The position is the last resort and counts from 1. Without custom ids, entries tagged "a",
    // untagged and "c" get the keys "a", "2" and "c". If two entries end up with the same key,
    // `set` keeps only the later output.
    std::string key = std::to_string(i + 1);
    if (!custom_ids.empty())
      key = custom_ids[i];
    else if (auto request_key = entry.is_object() ? google_request_key(entry) : std::nullopt)
      key = *request_key;
    schema::LMOutput output;
    // The response is looked at first, so an entry carrying both is read as an answer. The type
    // checks let a null "response" fall through to the error.
    if (entry.is_object() && entry.contains("response") && entry["response"].is_object()) {
      output = co_await parse_response_(entry["response"]);
    } else if (entry.is_object() && entry.contains("error") && entry["error"].is_object()) {
      output = schema::LMOutput::create({}, std::nullopt, std::nullopt,
                                        lm_invoker::internal::google::dump_record(entry["error"]));
    }
    // An entry with neither keeps an empty output at its place, so the
    // positions of the others do not shift.
    results.set(std::move(key), std::move(output));
  }
  co_return results;
}

boost::asio::awaitable<std::vector<Json>> GoogleBatchOperations::list() {
  std::vector<Json> jobs;
  co_await scope_([&](GenAiBatchClientRef client) -> boost::asio::awaitable<void> {
    platform::google_genai::ListConfig page_config;
    // Remembers the tokens already followed, across all pages of this one listing.
    std::set<std::string> seen_tokens;
    while (true) {
      platform::google_genai::Page page = co_await client.batches().list(page_config);
      // The jobs are moved out because the page is dropped at the end of the round.
      for (Json& job : page.items)
        jobs.push_back(std::move(job));
      // A page without a token is the last one; its jobs have already been taken over.
      if (!page.next_page_token)
        break;
      // A service that hands out a token twice would page forever.
      if (!seen_tokens.insert(*page.next_page_token).second) {
        throw morv_core::RuntimeError("The batch listing repeated the page token " +
                                      py_repr_str(*page.next_page_token) + ".");
      }
      page_config.page_token = page.next_page_token;
    }
  });
  std::vector<Json> items;
  for (const Json& job : jobs) {
    // A state missing from the table does not drop the job: it is listed as UNKNOWN, with a
    // warning.
    const BatchStatus mapped = _map_batch_status(google_job_state(job), BATCH_STATUS_MAP());
    items.push_back({{"id", required_text(job, "name")}, {"status", morv_core::to_string(mapped)}});
  }
  _log_found(items.size());
  co_return items;
}

boost::asio::awaitable<void> GoogleBatchOperations::cancel(std::string batch_id) {
  co_await scope_([&](GenAiBatchClientRef client) -> boost::asio::awaitable<void> {
    co_await client.batches().cancel(batch_id);
  });
  // Reached only when the service accepted the call, since an error leaves through the await
  // above.
  _log_cancelled(batch_id);
}

}  // namespace morv_inference::lm_invoker::operations
