// The batches service of the Gen AI client (Gemini Developer API only): jobs
// that run many generate-content requests at the service's pace.
//
//   const Json requests = Json::array({{{"contents", contents}, {"metadata", {{"key", "a"}}}}});
//   Json job = co_await client.batches().create("gemini-2.5-flash", requests, Json::object());
//   job = co_await client.batches().get(job["name"]);       // "batches/..."
//   if (job["state"] == "BATCH_STATE_SUCCEEDED") read(job["dest"]["inlined_responses"]);
//
// Requests travel inline: each one is {"contents": [...]} with any other
// request field beside it, and an optional "metadata" ({"key": <id>}) that
// the service hands back beside the request's answer. Every call returns the
// job record in the client library's names: "name", "display_name", "state"
// (the service's, e.g. "BATCH_STATE_RUNNING"), "model", "create_time",
// "update_time", "error" (when the job failed) and "dest" with
// "inlined_responses", each {"response"} or {"error"} plus its "metadata".
// `config` takes "display_name".
//
// Throws: `morv_core::ValueError` for a name that is not "batches/<id>" and for
// an unknown configuration field; "google.genai.errors.APIError" for an
// answer that is no job; the client's status and transport errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/google_genai/resources.hpp"

namespace platform::google_genai {

class Client;

class Batches {
 public:
  explicit Batches(Client& client) : client_(client) {}

  boost::asio::awaitable<morv_core::Json> create(std::string model,
                                                 std::vector<morv_core::Json> src,
                                                 morv_core::Json config);
  boost::asio::awaitable<morv_core::Json> get(std::string name);
  // One page of jobs, each a job record.
  boost::asio::awaitable<Page> list(ListConfig config = {});
  boost::asio::awaitable<void> cancel(std::string name);
  // `delete` is a C++ keyword.
  boost::asio::awaitable<void> delete_(std::string name);

  // A batch operation of the service as the job record above.
  static morv_core::Json job_of(const morv_core::Json& operation);

 private:
  Client& client_;
};

}  // namespace platform::google_genai
