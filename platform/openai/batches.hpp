// The OpenAI Batch API: jobs over an uploaded request file.
//
//   Json job = co_await client.batches().create(file_id, "/v1/responses", "24h");
//   Json state = co_await client.batches().retrieve(job["id"]);
//   co_await client.batches().cancel(job["id"]);
//
// Records are the service's JSON objects as sent; identifiers are sent as one
// escaped path segment each.
//
// Throws: the errors of errors.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/json.hpp"

namespace platform::openai {

class Transport;

class Batches {
 public:
  explicit Batches(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> create(std::string input_file_id, std::string endpoint,
                                                 std::string completion_window);
  boost::asio::awaitable<morv_core::Json> retrieve(const std::string& batch_id);
  // The first page of jobs: {"data": [...], ...}.
  boost::asio::awaitable<morv_core::Json> list();
  boost::asio::awaitable<morv_core::Json> cancel(const std::string& batch_id);

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::openai
