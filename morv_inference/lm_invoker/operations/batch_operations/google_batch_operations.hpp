// The batch namespace of the Google invoker: requests run as one batch job of
// the Gen AI service, sent and answered inline.
//
//   const BatchRequests requests{{"a", std::string("Hi")}};
//   std::string id = co_await invoker->batch().create(requests);
//   BatchResults results = co_await invoker->batch().retrieve(id);  // keyed "a"
//
// `create` runs each request through the invoker's input processing and
// message formatting and sends its contents alone (no system instruction, no
// generation configuration: the hyperparameters configure the job, e.g.
// "display_name"), each with its request id as the service's per-request
// metadata key. `retrieve` keys each output by the caller's
// `custom_request_ids` when given, else by the request id the service hands
// back, else by its position from "1"; a request that failed becomes an
// output whose finish details are the service's error record. A job that did
// not succeed, or has no inline results, yields no outputs. Every operation
// uses a client of its own, closed when it ends.
//
// Throws: `morv_core::ValueError` "The length of custom_request_ids must match
// the number of responses."; the invoker's input-processing errors before
// anything is sent; the Gen AI client's errors unchanged (only the inherited
// `invoke` translates).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"

namespace platform::google_genai {
class Client;
}  // namespace platform::google_genai

namespace morv_inference::lm_invoker::operations {

class GoogleBatchOperations : public BatchOperations {
 public:
  // The invoker's standard-output parser for one generate-content response.
  using ResponseParser =
      std::function<boost::asio::awaitable<schema::LMOutput>(const morv_core::Json& response)>;

  GoogleBatchOperations(BaseLMInvoker& invoker, ClientScope<platform::google_genai::Client> scope,
                        ResponseParser parse_response);

  // Job state names to the library's status; the service reports them with
  // either prefix.
  static const BatchStatusMap& JOB_STATE_MAP();
  static const BatchStatusMap& BATCH_STATUS_MAP();

  std::string class_name() const override { return "GoogleBatchOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<std::string> create(
      BatchRequests requests,
      std::optional<morv_core::Json> hyperparameters = std::nullopt) override;
  boost::asio::awaitable<schema::BatchStatus> status(std::string batch_id) override;
  boost::asio::awaitable<BatchResults> retrieve(
      std::string batch_id, morv_core::Json kwargs = morv_core::Json::object()) override;
  boost::asio::awaitable<std::vector<morv_core::Json>> list() override;
  boost::asio::awaitable<void> cancel(std::string batch_id) override;

 private:
  boost::asio::awaitable<BatchResults> results_of(const std::string& batch_id,
                                                  const morv_core::Json& job,
                                                  const std::vector<std::string>& custom_ids);

  ClientScope<platform::google_genai::Client> scope_;
  ResponseParser parse_response_;
};

}  // namespace morv_inference::lm_invoker::operations
