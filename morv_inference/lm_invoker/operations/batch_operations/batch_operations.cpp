/*
 * Holds the part of batching that does not depend on a provider: the result store, the loop that
 * creates, polls and retrieves a job, and the helpers for status mapping, listing and logging.
 * `invoke` runs `_invoke` under the invoker's retry settings and translates the final failure.
 * `_invoke` calls the virtual `create`, `status` and `retrieve`, so a provider class that
 * overrides these gets `invoke` with them. The defaults at the end raise the unsupported-operation
 * error.
 */
#include "morv_inference/lm_invoker/operations/batch_operations/batch_operations.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/internal/polling.hpp"
#include "morv_inference/lm_invoker/operations/internal/provider_records.hpp"

namespace morv_inference::lm_invoker::operations {

using morv_inference::internal::required_text;

using morv_core::Json;
using schema::BatchStatus;

// Keeps keys unique and in order of first insertion: setting "a", "b" and "a" again leaves "a"
// first, with the newer output. Two absent keys compare equal, so there is at most one entry
// without a key. Each call scans the entries, so 1,000 distinct keys cost 499,500 comparisons in
// total.
void BatchResults::set(std::optional<std::string> key, schema::LMOutput output) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(output);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(output));
}

// Returns null for an unknown key. The pointer refers to the stored entry, so it should not be
// kept across a later `set`.
const schema::LMOutput* BatchResults::find(const std::optional<std::string>& key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) {
      return &entry.second;
    }
  }
  return nullptr;
}

boost::asio::awaitable<BatchResults> BatchOperations::invoke(
    BatchRequests requests, std::optional<Json> hyperparameters, double status_check_interval,
    std::optional<long long> max_iterations) {
  // Stands outside the `try`, so a bad interval is neither retried nor translated, and no job is
  // created.
  internal::checked_interval(status_check_interval, "status_check_interval");
  const BaseLMInvoker& owner = invoker();
  std::exception_ptr failure;
  try {
    // An attempt is the whole run from `create` to `retrieve`. `_invoke` takes its arguments by
    // value, so the lambda copies them and a further attempt still finds the full requests.
    co_return co_await morv_core::retry(
        [&]() { return _invoke(requests, hyperparameters, status_check_interval, max_iterations); },
        owner.retry_config());
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation goes out unchanged, before any translation or logging, so that the caller can
  // recognise it.
  if (morv_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  // Rethrown only to test its type: a `TimeoutError` leaves as it is, and any other exception
  // falls through the empty handler to the translation below.
  try {
    std::rethrow_exception(failure);
  } catch (const morv_core::TimeoutError&) {
    throw;
  } catch (...) {
  }
  const std::exception_ptr resolved =
      lm_invoker::internal::InvokerPeer::error_extractor(owner).resolve(failure,
                                                                        owner.class_name());
  // Only an invoker error has the verbose text to log; the resolved exception is thrown either
  // way.
  if (const auto* error = exceptions::as_invoker_error(resolved)) {
    lm_invoker::internal::InvokerPeer::logger(owner).error("LM batch invocation failed:\n" +
                                                           error->verbose());
  }
  std::rethrow_exception(resolved);
}

boost::asio::awaitable<BatchResults> BatchOperations::_invoke(
    BatchRequests requests, std::optional<Json> config, double status_check_interval,
    std::optional<long long> max_iterations) {
  const std::string batch_id = co_await create(std::move(requests), std::move(config));
  for (long long counter = 1;; ++counter) {
    // The limit counts status checks. With a limit of 3, the job is checked and waited for three
    // times, and the fourth pass throws before another check; a limit of 0 throws right after
    // `create`. Without a limit the loop runs until the status changes.
    if (max_iterations && counter > *max_iterations) {
      throw exceptions::InvokerRuntimeError(
          {.message = "Batch " + morv_core::py_repr_str(batch_id) +
                      " reached the maximum number of iterations: " +
                      std::to_string(*max_iterations) + "."});
    }
    const BatchStatus current = co_await status(batch_id);
    if (current == BatchStatus::kFinished) {
      break;
    }
    // Anything but in progress ends the wait, `kCanceling` and `kUnknown` included, so an unmapped
    // provider status stops the loop instead of being polled on.
    if (current != BatchStatus::kInProgress) {
      throw exceptions::InvokerRuntimeError(
          {.message = "Batch " + morv_core::py_repr_str(batch_id) +
                      " ended with status: " + morv_core::py_repr(current)});
    }
    co_await internal::sleep_seconds(status_check_interval);
  }
  co_return co_await retrieve(batch_id);
}

// Needs an exact match. An unknown status is logged and returned as `kUnknown` rather than thrown,
// so one odd record does not stop a listing.
schema::BatchStatus BatchOperations::_map_batch_status(
    std::string_view processing_status, const BatchStatusMap& batch_status_map) const {
  for (const auto& [provider_status, mapped] : batch_status_map) {
    if (provider_status == processing_status) {
      return mapped;
    }
  }
  lm_invoker::internal::InvokerPeer::logger(invoker()).warning(
      "Found unknown processing status: " + morv_core::py_repr_str(processing_status) +
      ". Assigning 'BatchStatus.UNKNOWN'.");
  return BatchStatus::kUnknown;
}

// For provider classes that override all five provider calls; "invoke" is listed because the base
// builds it from them.
const SupportedMethods& BatchOperations::_provider_methods() {
  static const SupportedMethods kSupported{"create", "status", "retrieve",
                                           "list",   "cancel", "invoke"};
  return kSupported;
}

BatchStatus BatchOperations::_reported_status(const std::string& batch_id,
                                              std::string_view provider_status,
                                              const BatchStatusMap& batch_status_map,
                                              std::string_view line_end) const {
  // The log line shows the mapped status, not the provider's own word for it.
  const BatchStatus mapped = _map_batch_status(provider_status, batch_status_map);
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Batch job " + morv_core::py_repr_str(batch_id) +
      " status: " + morv_core::py_repr_str(morv_core::to_string(mapped)) + std::string(line_end));
  return mapped;
}

std::vector<Json> BatchOperations::_listed_jobs(const Json& page, std::string_view status_key,
                                                const BatchStatusMap& batch_status_map) const {
  // A missing "data" counts as an empty list and is logged as 0 jobs; a value of another kind is
  // an error.
  const Json data = page.value("data", Json::array());
  if (!data.is_array()) {
    throw morv_core::TypeError("The batch listing's 'data' is not a list.");
  }
  // Logged before the records are read, so the count appears even if a record then fails.
  _log_found(data.size());
  std::vector<Json> items;
  for (const Json& record : data) {
    const BatchStatus mapped =
        _map_batch_status(required_text(record, status_key), batch_status_map);
    // Only the ID and the mapped status are kept from each record.
    items.push_back(
        {{"id", required_text(record, "id")}, {"status", morv_core::to_string(mapped)}});
  }
  return items;
}

void BatchOperations::_log_created(const std::string& batch_id, std::size_t requests) const {
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Created batch job with ID " + morv_core::py_repr_str(batch_id) + " with " +
      std::to_string(requests) + " requests.");
}

void BatchOperations::_log_found(std::size_t jobs) const {
  lm_invoker::internal::InvokerPeer::logger(invoker()).info("Found " + std::to_string(jobs) +
                                                            " batch jobs.");
}

void BatchOperations::_log_cancelled(const std::string& batch_id) const {
  lm_invoker::internal::InvokerPeer::logger(invoker()).info(
      "Cancelled batch job with ID: " + morv_core::py_repr_str(batch_id) + ".");
}

// The unreachable `co_return` makes this a coroutine, so the error is raised when the result is
// awaited; without it the call itself would throw. The same holds for the defaults below.
boost::asio::awaitable<std::string> BatchOperations::create(BatchRequests, std::optional<Json>) {
  raise_unsupported("`batch.create()`");
  co_return std::string();
}

boost::asio::awaitable<BatchStatus> BatchOperations::status(std::string) {
  raise_unsupported("`batch.status()`");
  co_return BatchStatus::kUnknown;
}

boost::asio::awaitable<BatchResults> BatchOperations::retrieve(std::string, Json) {
  raise_unsupported("`batch.retrieve()`");
  co_return BatchResults();
}

boost::asio::awaitable<std::vector<Json>> BatchOperations::list() {
  raise_unsupported("`batch.list()`");
  co_return std::vector<Json>();
}

boost::asio::awaitable<void> BatchOperations::cancel(std::string) {
  raise_unsupported("`batch.cancel()`");
  co_return;
}

}  // namespace morv_inference::lm_invoker::operations
