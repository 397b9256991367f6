// The batch namespace of the Anthropic invoker: requests run as one job of the
// Message Batches API (beta).
//
//   const BatchRequests requests{{"a", std::string("Hi")}};
//   std::string id = co_await invoker->batch().create(requests);
//   BatchResults results = co_await invoker->batch().retrieve(id);
//
// `create` prepares every request as a direct call would (input processing,
// message formatting, the runtime configuration); the call-level options of
// the first request's configuration (`CREATE_BATCH_KEYS`: "betas",
// "extra_headers", "extra_query", "extra_body", "timeout") go once onto the
// job-creation call, every other entry into each request's "params".
// `retrieve` reads the result stream as it arrives: a succeeded request is
// parsed by the invoker's own parser, an errored one becomes an output whose
// finish details are the provider's error record, any other the whole result
// record.
//
// Throws: `morv_core::ValueError` "Requests cannot be empty."; the invoker's
// input-processing errors and `morv_core::TypeError` for a configuration entry
// named "model" or "messages", all before anything is sent; the Anthropic
// client's errors unchanged (only the inherited `invoke` translates).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/batch_operations.hpp"
#include "morv_inference/lm_invoker/operations/client_scope.hpp"

namespace platform::anthropic {
class AsyncAnthropic;
}  // namespace platform::anthropic

namespace morv_inference::lm_invoker::operations {

class AnthropicBatchOperations : public BatchOperations {
 public:
  // The invoker's standard-output parser for one Messages API message.
  using MessageParser =
      std::function<boost::asio::awaitable<schema::LMOutput>(const morv_core::Json& message)>;

  AnthropicBatchOperations(BaseLMInvoker& invoker,
                           ClientScope<platform::anthropic::AsyncAnthropic> scope,
                           MessageParser parse_message);

  static const std::set<std::string, std::less<>>& CREATE_BATCH_KEYS();
  static const BatchStatusMap& BATCH_STATUS_MAP();

  std::string class_name() const override { return "AnthropicBatchOperations"; }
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
  ClientScope<platform::anthropic::AsyncAnthropic> scope_;
  MessageParser parse_message_;
};

}  // namespace morv_inference::lm_invoker::operations
