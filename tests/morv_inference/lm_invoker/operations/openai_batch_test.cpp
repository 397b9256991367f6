/*
 * Runs the OpenAI batch operations against a scripted provider server that answers from fixtures.
 * A batch starts as an uploaded file with one JSON request per line, followed by a job that refers
 * to that file; once the job completes, its output file is downloaded and each line is parsed into
 * a result keyed by custom ID. The tests check the bytes sent, the mapping of provider states, the
 * number of requests and the log text. Replies registered for the same path are served in order,
 * so the order of registration matters.
 */
#include <gtest/gtest.h>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/openai_batch_operations.hpp"
#include "morv_inference/schema/message.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/morv_inference/lm_invoker/operations/operations_support.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/multipart_parser.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::operations::BatchRequests;
using morv_inference::lm_invoker::operations::BatchResults;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::Message;
using morv_test::ProviderServer;
using morv_test::Reply;

// The file part of the upload request that created the batch input file.
std::string uploaded_request_file(const ProviderServer& server) {
  // Stops at the first matching upload, which is enough because each test that uses this uploads
  // once.
  for (const auto& request : server.requests()) {
    if (request.path == "/v1/files" && request.method == "POST") {
      const auto parts =
          morv_test::parse_multipart(request.header("Content-Type").value_or(""), request.body);
      // The parts are read by position, with the purpose before the file. EXPECT is used because
      // ASSERT needs a function that returns void; at() throws if a part is missing.
      EXPECT_EQ(parts.at(0).name, "purpose");
      EXPECT_EQ(parts.at(0).data, "batch");
      return parts.at(1).data;
    }
  }
  // Marks the test as failed but carries on, so the caller's comparison also runs against an empty
  // string.
  ADD_FAILURE() << "no upload";
  return "";
}

TEST(OpenAIBatch, CreateUploadsTheRequestFileByteForByteThenCreatesTheJob) {
  ProviderServer server;
  server.json("POST", "/files", "openai/files/batch_input.json");
  server.json("POST", "/batches", "openai/batches/created.json");
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  // The first text holds a character beyond the 16-bit range, so it checks the escaping as well as
  // the layout.
  BatchRequests requests{
      {"first", std::string("H\u00e9llo \U0001F600")},
      {"second", std::vector<Message>{Message::system(std::string("Be brief.")),
                                      Message::user(std::string("Hi"))}},
  };
  // The config is merged into each line's body, and its model takes the place of the invoker's
  // own.
  const std::string id = morv_test::run(
      invoker->batch().create(requests, Json{{"temperature", 0.5}, {"model", "gpt-5-mini"}}));
  EXPECT_EQ(id, "batch_abc");
  EXPECT_EQ(
      uploaded_request_file(server),
      R"({"custom_id": "first", "method": "POST", "url": "/v1/responses", "body": {"model": "gpt-5-mini", "input": [{"role": "user", "content": [{"type": "input_text", "text": "H\u00e9llo \ud83d\ude00"}]}], "temperature": 0.5}})"
      "\n"
      R"({"custom_id": "second", "method": "POST", "url": "/v1/responses", "body": {"model": "gpt-5-mini", "input": [{"role": "user", "content": [{"type": "input_text", "text": "Hi"}]}], "instructions": "Be brief.", "temperature": 0.5}})");
  // The upload comes first, so the last request is the job creation; its input_file_id comes from
  // the upload's reply.
  EXPECT_EQ(server.last_request().json(), (Json{{"input_file_id", "file-batch-in"},
                                                {"endpoint", "/v1/responses"},
                                                {"completion_window", "24h"}}));
  EXPECT_TRUE(
      capture.contains(LogLevel::kInfo, "Created batch job with ID 'batch_abc' with 2 requests."));
}

TEST(OpenAIBatch, InvokePollsThenParsesEachOutputLineKeyedByCustomId) {
  ProviderServer server;
  server.json("POST", "/files", "openai/files/batch_input.json");
  server.json("POST", "/batches", "openai/batches/created.json");
  // The first poll sees the job in progress and the second sees it completed. Retrieve then reads
  // the job a third time, so the completed reply has to serve twice.
  server.json("GET", "/batches/batch_abc", "openai/batches/in_progress.json");
  server.json("GET", "/batches/batch_abc", "openai/batches/completed.json");
  server.reply("GET", "/files/file-batch-out/content",
               Reply::stream(ProviderServer::split_events(
                                 morv_test::read_fixture("openai/batches/output_two.jsonl")),
                             "application/octet-stream"));
  auto invoker = morv_test::openai_invoker_for(server);
  const BatchResults results = morv_test::run(invoker->batch().invoke(
      {{"a", std::string("Hi")}, {"b", std::string("Bye")}}, std::nullopt, 0.0));
  ASSERT_EQ(results.size(), 2u);
  // Entries follow the lines of the output file, not the order of the requests: "a" was sent
  // first, yet "b" comes first here. Callers should look results up by custom ID.
  EXPECT_EQ(results.entries()[0].first, "b");
  EXPECT_EQ(results.entries()[0].second.text(), "Goodbye!");
  EXPECT_EQ(results.find("a")->text(), "Hello! How can I help you today?");
  EXPECT_EQ(results.find("a")->token_usage->input_tokens, 12);
  EXPECT_EQ(results.find("a")->finish_details["status"], "completed");
  // upload, create, two status reads, the job read of retrieve, the download
  EXPECT_EQ(server.request_count(), 6u);
}

TEST(OpenAIBatch, StatusMapsEveryProviderStateThroughTheTable) {
  // Three provider states count as in progress, and "cancelled" maps to failed. The last state is
  // one the table does not know, which covers the fallback.
  const std::vector<std::pair<std::string, BatchStatus>> cases = {
      {"validating", BatchStatus::kInProgress}, {"in_progress", BatchStatus::kInProgress},
      {"finalizing", BatchStatus::kInProgress}, {"completed", BatchStatus::kFinished},
      {"cancelling", BatchStatus::kCanceling},  {"cancelled", BatchStatus::kFailed},
      {"failed", BatchStatus::kFailed},         {"expired", BatchStatus::kExpired},
      {"teleporting", BatchStatus::kUnknown},
  };
  ProviderServer server;
  for (const auto& [state, expected] : cases) {
    // One reply is queued for each state on the same path, and each status call takes the next
    // one. The loop below must therefore go through the cases in the same order.
    server.reply("GET", "/batches/b1", Reply::json({{"id", "b1"}, {"status", state}}));
  }
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  for (const auto& [state, expected] : cases) {
    EXPECT_EQ(morv_test::run(invoker->batch().status("b1")), expected) << state;
  }
  // The log shows the mapped name with one "l", not the provider's spelling "cancelling".
  EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Batch job 'b1' status: 'canceling'"));
  EXPECT_EQ(capture.count(LogLevel::kWarning, "Found unknown processing status: 'teleporting'"),
            1u);
}

TEST(OpenAIBatch, RetrieveTurnsFailedLinesIntoFinishDetails) {
  ProviderServer server;
  server.json("GET", "/batches/batch_abc", "openai/batches/completed.json");
  // The whole file arrives as a single chunk here, so the lines have to be split by the parser and
  // not by the transport.
  server.reply("GET", "/files/file-batch-out/content",
               Reply::stream({morv_test::read_fixture("openai/batches/output_edge_cases.jsonl")},
                             "application/octet-stream"));
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  const BatchResults results =
      morv_test::run(invoker->batch().retrieve("batch_abc", Json{{"ignored", true}}));
  // The expected order is that of first appearance. The nullopt entry stands for a line without a
  // custom ID, and "a" takes one slot although two lines carry it.
  const std::vector<std::optional<std::string>> keys = {
      "err", "both", "null_response", "no_body", "empty_body", "bad_body", std::nullopt, "a"};
  ASSERT_EQ(results.size(), keys.size());
  // The sizes were asserted equal first, so indexing the entries by the key count stays in range.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(results.entries()[i].first, keys[i]);
  }
  EXPECT_EQ(results.find("err")->finish_details["code"], "batch_expired");
  EXPECT_EQ(results.find("both")->finish_details["code"], "server_error");
  // A result that reports an error carries no outputs.
  EXPECT_TRUE(results.find("both")->outputs.empty());
  // Reads the error type from a key's finish details. The pointer from find is not checked, so the
  // key must be present, which the loop above has shown.
  const auto missing = [&](const std::optional<std::string>& key) {
    return results.find(key)->finish_details["error"]["type"];
  };
  // A null response, a missing body and an empty body all end in the same error type, so callers
  // need to handle one case.
  EXPECT_EQ(missing("null_response"), "response_body_missing");
  EXPECT_EQ(missing("no_body"), "response_body_missing");
  EXPECT_EQ(missing("empty_body"), "response_body_missing");
  EXPECT_EQ(missing(std::nullopt), "response_body_missing");
  // The absent ID is written as None in the message and without the quotes that a real ID gets.
  EXPECT_EQ(results.find(std::nullopt)->finish_details["error"]["message"],
            "OpenAI batch result for custom ID None has no response body.");
  // The whole object is compared, so a body that cannot be parsed gives this fixed message and
  // nothing about the underlying parse error.
  EXPECT_EQ(
      results.find("bad_body")->finish_details,
      (Json{{"error",
             {{"type", "response_parse_error"},
              {"message",
               "Failed to parse the OpenAI batch response body for custom ID 'bad_body'."}}}}));
  // The later line for "a" replaced the earlier one.
  EXPECT_EQ(results.find("a")->text(), "Goodbye!");
  // The expected text stops after the error code, so the rest of the provider's message is left
  // open.
  EXPECT_TRUE(capture.contains(
      LogLevel::kWarning,
      "Batch result for custom ID 'err' has a provider error: {'code': 'batch_expired', "));
  EXPECT_TRUE(
      capture.contains(LogLevel::kInfo, "Retrieved results for batch job with ID: 'batch_abc'."));
}

TEST(OpenAIBatch, RetrieveOfAJobThatDidNotCompleteDownloadsNothing) {
  ProviderServer server;
  // The two replies are served in turn: the first retrieve sees a failed job, the second an
  // expired one.
  server.json("GET", "/batches/batch_abc", "openai/batches/failed.json");
  server.json("GET", "/batches/batch_abc", "openai/batches/expired.json");
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  // A job that did not succeed gives an empty result and no exception, so a caller must read the
  // status or the log to learn why.
  EXPECT_TRUE(morv_test::run(invoker->batch().retrieve("batch_abc")).empty());
  EXPECT_TRUE(morv_test::run(invoker->batch().retrieve("batch_abc")).empty());
  // Two calls make two requests, the job reads, which leaves no room for a download.
  EXPECT_EQ(server.request_count(), 2u);
  // The failed job adds a second line with its error list, while the expired one logs its state
  // alone.
  EXPECT_EQ(capture.messages(LogLevel::kInfo),
            (std::vector<std::string>{
                "Batch job 'batch_abc' did not succeed with state 'failed'.",
                "Error: {'object': 'list', 'data': [{'code': 'invalid_json_line', 'line': 1, "
                "'message': 'This line is not parseable as valid JSON.', 'param': None}]}.",
                "Batch job 'batch_abc' did not succeed with state 'expired'."}));
}

TEST(OpenAIBatch, ListMapsStatusesAndCancelLogs) {
  ProviderServer server;
  server.json("GET", "/batches", "openai/batches/list.json");
  server.json("POST", "/batches/batch_abc/cancel", "openai/batches/cancelling.json");
  auto invoker = morv_test::openai_invoker_for(server);
  morv_core::LogCapture capture;
  // Each entry is reduced to its id and the mapped status; the other provider fields are dropped.
  // A state outside the table appears as "unknown" and does not fail the listing.
  EXPECT_EQ(morv_test::run(invoker->batch().list()),
            (std::vector<Json>{{{"id", "batch_1"}, {"status", "finished"}},
                               {{"id", "batch_2"}, {"status", "in_progress"}},
                               {{"id", "batch_3"}, {"status", "unknown"}}}));
  morv_test::run(invoker->batch().cancel("batch_abc"));
  EXPECT_EQ(capture.messages(LogLevel::kInfo),
            (std::vector<std::string>{"Found 3 batch jobs.",
                                      "Cancelled batch job with ID: 'batch_abc'."}));
  EXPECT_EQ(invoker->batch().supported_methods().size(), 6u);
}

}  // namespace

namespace {

// No requests are no error of the namespace: an empty file goes up and the
// service's refusal of the job reaches the caller untranslated.
TEST(OpenAIBatch, EmptyRequestsUploadAnEmptyFileAndTheServicesRefusalPassesUnchanged) {
  morv_test::ProviderServer server;
  server.json("POST", "/files", "openai/files/batch_input.json");
  // The upload succeeds and just the job creation is refused, so the error must come from the
  // second request.
  server.error("POST", "/batches", 400, "openai/errors/invalid_key.json");
  auto invoker = morv_test::openai_invoker_for(server);
  // The provider's raw error type is expected, not one of the invoker's own exceptions.
  EXPECT_THROW(morv_test::run(invoker->batch().create({})), platform::RawProviderError);
  const auto upload = server.requests().at(0);
  const auto parts =
      morv_test::parse_multipart(upload.header("Content-Type").value_or(""), upload.body);
  // No requests means zero bytes, without even a lone newline.
  EXPECT_EQ(parts.at(1).data, "");
  // One upload and one job request: the refusal with status 400 is not retried.
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
