// The batch namespace of the OpenAI Responses invoker (and the Azure one):
// requests run as one job of the OpenAI Batch API against "/v1/responses".
//
//   const BatchRequests requests{{"a", std::string("Hi")}};
//   std::string id = co_await invoker->batch().create(requests);
//   BatchStatus state = co_await invoker->batch().status(id);
//   BatchResults results = co_await invoker->batch().retrieve(id);
//
// `create` prepares every request as a direct call would (input processing,
// message formatting, the runtime configuration), writes one JSON line per
// request ({"custom_id", "method", "url", "body"}, ASCII only, joined by "\n"
// with none after the last), uploads the file with purpose "batch" and creates
// the job. `retrieve` reads a completed job's output file line by line as it
// arrives and parses each response with the invoker's own parser; a line with
// a provider error, no body or a body that is no response becomes an output
// whose finish details say so. A job that did not complete gives no results.
//
// Throws: the invoker's input-processing errors before anything is sent; the
// OpenAI client's errors unchanged (only the inherited `invoke` translates);
// from `retrieve`, `morv_core::JSONDecodeError` or `morv_core::TypeError` for
// an output line that is not a JSON object, and the parser's error for a
// response whose status is "failed".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"

namespace platform::openai {
class AsyncOpenAI;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::operations {

inline constexpr std::string_view OPENAI_RESPONSES_API_ENDPOINT = "/v1/responses";
inline constexpr std::string_view DEFAULT_BATCH_COMPLETION_WINDOW = "24h";

class OpenAIBatchOperations : public BatchOperations {
 public:
  // The invoker's standard-output parser for one Responses response.
  using ResponseParser = std::function<schema::LMOutput(const morv_core::Json& response)>;

  OpenAIBatchOperations(BaseLMInvoker& invoker, ClientScope<platform::openai::AsyncOpenAI> scope,
                        ResponseParser parse_response);

  // Provider status to `BatchStatus`, in the table's order.
  static const BatchStatusMap& BATCH_STATUS_MAP();

  std::string class_name() const override { return "OpenAIBatchOperations"; }
  const SupportedMethods& supported_methods() const override;

  boost::asio::awaitable<std::string> create(
      BatchRequests requests,
      std::optional<morv_core::Json> hyperparameters = std::nullopt) override;
  boost::asio::awaitable<schema::BatchStatus> status(std::string batch_id) override;
  boost::asio::awaitable<BatchResults> retrieve(
      std::string batch_id, morv_core::Json kwargs = morv_core::Json::object()) override;
  boost::asio::awaitable<std::vector<morv_core::Json>> list() override;
  boost::asio::awaitable<void> cancel(std::string batch_id) override;

  // One output-file line to its output.
  schema::LMOutput _process_batch_result(const morv_core::Json& data) const;

 private:
  ClientScope<platform::openai::AsyncOpenAI> scope_;
  ResponseParser parse_response_;
};

}  // namespace morv_inference::lm_invoker::operations
