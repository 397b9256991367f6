// The `batch` namespace of an invoker: many requests run as one job of the
// provider's batch service, at the provider's pace.
//
//   BatchRequests requests{{"a", std::string("Hi")}, {"b", std::string("Bye")}};
//   BatchResults results = co_await invoker->batch().invoke(requests);
//   const LMOutput* a = results.find("a");
//
// `invoke` creates the job, polls its status every `status_check_interval`
// seconds (a timer on the caller's executor) until it finished, and retrieves
// one output per request, all under the invoker's retry policy, whose
// timeout bounds the whole run; a cancelled caller stops it at once. The
// single operations (`create`, `status`, `retrieve`, `list`, `cancel`) are
// unsupported here; a provider class replaces them, and their errors reach
// the caller unchanged: only `invoke` translates errors.
//
// Throws: `exceptions::OperationUnsupportedError` for an operation the
// provider lacks ("'<Invoker>' does not support `batch.create()`.");
// from `invoke`, `exceptions::InvokerRuntimeError` for a job that ended in
// another state than finished or ran out of `max_iterations`, the translated
// provider errors, `morv_core::TimeoutError` unchanged, and
// `morv_core::ValueError` for a negative or non-finite interval.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::lm_invoker::operations {

// Seconds between two status requests of `invoke`.
inline constexpr double DEFAULT_STATUS_CHECK_INTERVAL = 2.0;

// Request id to input, in the order the job lists them.
using BatchRequests = std::vector<std::pair<std::string, schema::LMInput>>;
// A provider status to the library's status.
using BatchStatusMap = std::vector<std::pair<std::string_view, schema::BatchStatus>>;

// Outputs keyed by custom id in the order the provider gave them; a key may be
// none (a result line without an id). Setting a key again replaces its output
// in place.
class BatchResults {
 public:
  using Entry = std::pair<std::optional<std::string>, schema::LMOutput>;

  void set(std::optional<std::string> key, schema::LMOutput output);
  const schema::LMOutput* find(const std::optional<std::string>& key) const;
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

class BatchOperations : public BaseOperations {
 public:
  using BaseOperations::BaseOperations;

  std::string class_name() const override { return "BatchOperations"; }

  boost::asio::awaitable<BatchResults> invoke(
      BatchRequests requests, std::optional<morv_core::Json> hyperparameters = std::nullopt,
      double status_check_interval = DEFAULT_STATUS_CHECK_INTERVAL,
      std::optional<long long> max_iterations = std::nullopt);

  // The job id.
  virtual boost::asio::awaitable<std::string> create(
      BatchRequests requests, std::optional<morv_core::Json> hyperparameters = std::nullopt);
  virtual boost::asio::awaitable<schema::BatchStatus> status(std::string batch_id);
  // Further named arguments of the call are accepted and ignored.
  virtual boost::asio::awaitable<BatchResults> retrieve(
      std::string batch_id, morv_core::Json kwargs = morv_core::Json::object());
  // One {"id", "status"} mapping per job.
  virtual boost::asio::awaitable<std::vector<morv_core::Json>> list();
  virtual boost::asio::awaitable<void> cancel(std::string batch_id);

 protected:
  // One attempt of `invoke`: create, poll, retrieve.
  boost::asio::awaitable<BatchResults> _invoke(BatchRequests requests,
                                               std::optional<morv_core::Json> config,
                                               double status_check_interval,
                                               std::optional<long long> max_iterations);
  // The table's status, or UNKNOWN with a warning on the invoker's logger.
  schema::BatchStatus _map_batch_status(std::string_view processing_status,
                                        const BatchStatusMap& batch_status_map) const;

  // What the provider forms share, so each line reads the same for every
  // provider. Every operation of the family a provider form supports.
  static const SupportedMethods& _provider_methods();
  // `_map_batch_status`, then the info line "Batch job '<id>' status:
  // '<status>'" followed by `line_end`.
  schema::BatchStatus _reported_status(const std::string& batch_id,
                                       std::string_view provider_status,
                                       const BatchStatusMap& batch_status_map,
                                       std::string_view line_end = "") const;
  // The jobs of a listing page's "data" list (absent: none) as `list` returns
  // them, {"id", "status"}, each status read from `status_key` and mapped;
  // "Found <n> batch jobs." is logged before any is read.
  // TypeError for a "data" that is no list.
  std::vector<morv_core::Json> _listed_jobs(const morv_core::Json& page,
                                            std::string_view status_key,
                                            const BatchStatusMap& batch_status_map) const;
  void _log_created(const std::string& batch_id, std::size_t requests) const;
  void _log_found(std::size_t jobs) const;
  void _log_cancelled(const std::string& batch_id) const;
};

}  // namespace morv_inference::lm_invoker::operations
