// The Anthropic Message Batches API (beta).
//
//   const Json params = {{"requests", requests}, {"betas", {"files-api-2025-04-14"}}};
//   Json job = co_await client.beta_message_batches().create(params);
//   Json state = co_await client.beta_message_batches().retrieve(job["id"]);
//   auto results = co_await client.beta_message_batches().results(job["id"]);
//   while (auto entry = co_await results.next()) { /* ... */ }   // one result per line
//
// Every request carries the "message-batches-2024-09-24" beta besides the
// call's own "betas". `create` takes its call options ("betas",
// "extra_headers", "extra_query", "extra_body", "timeout") out of its
// parameters, as the messages service does. Results are read as JSON Lines
// as they arrive, each line bounded by the client's read limits. Identifiers
// are sent as one escaped path segment each.
//
// Throws: the errors of errors.hpp; `morv_core::TypeError` for parameters that
// are no mapping or options of the wrong kind.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/http/json_lines.hpp"

namespace platform::anthropic {

class Transport;

inline constexpr std::string_view kMessageBatchesBeta = "message-batches-2024-09-24";

class BetaMessageBatches {
 public:
  explicit BetaMessageBatches(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> retrieve(const std::string& batch_id);
  // The job's results, one JSON value per line.
  boost::asio::awaitable<http::JsonLinesStream> results(const std::string& batch_id);
  // The first page of jobs: {"data": [...], ...}.
  boost::asio::awaitable<morv_core::Json> list();
  boost::asio::awaitable<morv_core::Json> cancel(const std::string& batch_id);

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::anthropic
