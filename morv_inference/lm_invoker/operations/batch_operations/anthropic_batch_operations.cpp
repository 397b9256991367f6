/*
 * Runs an invoker's requests as one Anthropic message batch and turns the results back into
 * outputs. `create` prepares all requests before it opens a client scope, `status` and `list` map
 * the provider's processing status, and `retrieve` files each result under the custom ID that
 * `create` sent. Every client call runs in a lambda given to `scope_`, which returns nothing and
 * passes its result out through a captured local.
 */
#include "morv_inference/lm_invoker/operations/batch_operations/anthropic_batch_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/message_batches.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_text;

namespace {

using morv_core::Json;
using morv_core::py_repr_str;
using schema::BatchStatus;
namespace anthropic_wire = lm_invoker::wire::anthropic;
using AnthropicClientRef = platform::anthropic::AsyncAnthropic&;

// The result entry's "result" record, checked for what its type needs.
const Json& result_record(const Json& entry) {
  // The checks must precede the lookup, because `entry` is const and a missing key cannot be
  // inserted. The returned reference points into `entry`, which has to outlive it.
  if (!entry.is_object() || !entry.contains("result") || !entry["result"].is_object()) {
    throw morv_core::TypeError("A batch result entry has no 'result' record.");
  }
  return entry["result"];
}

}  // namespace

AnthropicBatchOperations::AnthropicBatchOperations(
    BaseLMInvoker& invoker, ClientScope<platform::anthropic::AsyncAnthropic> scope,
    MessageParser parse_message)
    : BatchOperations(invoker),
      scope_(std::move(scope)),
      parse_message_(std::move(parse_message)) {}

// `create` reads this set twice, once to pick the job options and once to keep them out of
// "params", so a name added here moves from the requests to the job call.
const std::set<std::string, std::less<>>& AnthropicBatchOperations::CREATE_BATCH_KEYS() {
  static const std::set<std::string, std::less<>> kKeys{
      std::string(anthropic_wire::Key::BETAS), std::string(anthropic_wire::Key::EXTRA_HEADERS),
      std::string(anthropic_wire::Key::EXTRA_QUERY), std::string(anthropic_wire::Key::EXTRA_BODY),
      std::string(anthropic_wire::Key::TIMEOUT)};
  return kKeys;
}

// `kFinished` says only that processing has ended; `retrieve` still tells succeeded entries from
// errored ones. A status not listed here is mapped to `kUnknown` with a warning.
const BatchStatusMap& AnthropicBatchOperations::BATCH_STATUS_MAP() {
  static const BatchStatusMap kMap{
      {anthropic_wire::OutputType::IN_PROGRESS, BatchStatus::kInProgress},
      {anthropic_wire::OutputType::CANCELING, BatchStatus::kCanceling},
      {anthropic_wire::OutputType::ENDED, BatchStatus::kFinished},
  };
  return kMap;
}

const SupportedMethods& AnthropicBatchOperations::supported_methods() const {
  return _provider_methods();
}

boost::asio::awaitable<std::string> AnthropicBatchOperations::create(
    BatchRequests requests, std::optional<Json> hyperparameters) {
  // Must come before `requests.front()`, which needs an element.
  if (requests.empty()) {
    throw morv_core::ValueError("Requests cannot be empty.");
  }
  const BaseLMInvoker& owner = invoker();
  Json batch_options = Json::object();
  {
    // Only the first request decides the job options. If its configuration gave a "timeout" of 30
    // and the second one's gave 60, the job would use 30 and neither "params" would hold a
    // timeout. The first request is processed again in the loop below.
    const Json first_config = lm_invoker::internal::InvokerPeer::process_input(
                                  owner, requests.front().second, hyperparameters)
                                  .second;
    for (const auto& [name, value] : first_config.items()) {
      if (CREATE_BATCH_KEYS().contains(name)) {
        batch_options[name] = value;
      }
    }
  }
  Json entries = Json::array();
  for (const auto& [request_id, request] : requests) {
    auto [messages, config] =
        lm_invoker::internal::InvokerPeer::process_input(owner, request, hyperparameters);
    Json params = Json::object();
    params["model"] = owner.model_name().value_or(std::string());
    params["messages"] = lm_invoker::internal::InvokerPeer::format_messages(owner, messages);
    for (const auto& [name, value] : config.items()) {
      if (CREATE_BATCH_KEYS().contains(name)) {
        continue;
      }
      // Such an entry would overwrite the value set above. The exception leaves before the client
      // is used, so no job is created.
      if (name == "model" || name == "messages") {
        throw morv_core::TypeError(
            "MessageCreateParamsNonStreaming() got multiple values for keyword argument '" + name +
            "'");
      }
      params[name] = value;
    }
    // The custom ID is the only link between a request and its result, as `retrieve` uses it for
    // the key.
    entries.push_back({{"custom_id", request_id}, {"params", std::move(params)}});
  }
  batch_options[anthropic_wire::Key::REQUESTS] = std::move(entries);
  std::string batch_id;
  // The lambda captures locals by reference, which holds because it is awaited here while they are
  // still alive.
  co_await scope_([&](AnthropicClientRef client) -> boost::asio::awaitable<void> {
    const Json job = co_await client.beta_message_batches().create(std::move(batch_options));
    batch_id = required_text(job, anthropic_wire::Key::ID);
  });
  _log_created(batch_id, requests.size());
  co_return batch_id;
}

boost::asio::awaitable<BatchStatus> AnthropicBatchOperations::status(std::string batch_id) {
  std::string processing_status;
  co_await scope_([&](AnthropicClientRef client) -> boost::asio::awaitable<void> {
    processing_status = required_text(co_await client.beta_message_batches().retrieve(batch_id),
                                      "processing_status");
  });
  co_return _reported_status(batch_id, processing_status, BATCH_STATUS_MAP());
}

// The keyword arguments are accepted for the common signature and ignored.
boost::asio::awaitable<BatchResults> AnthropicBatchOperations::retrieve(std::string batch_id,
                                                                        Json) {
  BatchResults results;
  co_await scope_([&](AnthropicClientRef client) -> boost::asio::awaitable<void> {
    // The stream is read to its end inside the scope, because the client is handed out only for
    // the run of the lambda.
    auto stream = co_await client.beta_message_batches().results(batch_id);
    lm_invoker::internal::InvokerPeer::logger(invoker()).info(
        "Retrieved results for batch job with ID: " + py_repr_str(batch_id) + ".");
    while (auto entry = co_await stream.next()) {
      const Json& result = result_record(*entry);
      const std::string custom_id = required_text(*entry, "custom_id");
      // A missing "type" becomes null, which equals neither text below, so the entry takes the
      // last branch.
      const Json type = result.value("type", Json());
      schema::LMOutput output;
      if (type == anthropic_wire::OutputType::SUCCEEDED) {
        if (!result.contains("message")) {
          throw morv_core::TypeError("A succeeded batch result has no 'message'.");
        }
        output = co_await parse_message_(result["message"]);
      } else if (type == anthropic_wire::OutputType::ERRORED) {
        // An errored entry without an "error" record still gets an output, with null as its finish
        // details.
        output =
            schema::LMOutput::create({}, std::nullopt, std::nullopt, result.value("error", Json()));
      } else {
        // Other outcomes, such as "canceled" or "expired", keep the whole record, so the type
        // stays readable in the finish details.
        output = schema::LMOutput::create({}, std::nullopt, std::nullopt, result);
      }
      // If a custom ID came twice, the later output would replace the earlier one.
      results.set(custom_id, std::move(output));
    }
  });
  co_return results;
}

boost::asio::awaitable<std::vector<Json>> AnthropicBatchOperations::list() {
  Json page;
  co_await scope_([&](AnthropicClientRef client) -> boost::asio::awaitable<void> {
    page = co_await client.beta_message_batches().list();
  });
  co_return _listed_jobs(page, "processing_status", BATCH_STATUS_MAP());
}

boost::asio::awaitable<void> AnthropicBatchOperations::cancel(std::string batch_id) {
  co_await scope_([&](AnthropicClientRef client) -> boost::asio::awaitable<void> {
    // The reply is not read, so a return means the request was accepted, not that the job has
    // stopped: `status` may report `kCanceling` first.
    co_await client.beta_message_batches().cancel(batch_id);
  });
  _log_cancelled(batch_id);
}

}  // namespace morv_inference::lm_invoker::operations
