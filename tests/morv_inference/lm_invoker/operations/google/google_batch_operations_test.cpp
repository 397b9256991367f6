/*
 * Exercises the Google batch operations against a simulated service that stores the jobs it is
 * sent and answers from a script. The scripted states are handed out one for each status read, and
 * the last one repeats once the script runs out; several tests depend on that. Together the tests
 * follow a job from creation through polling to its outputs, and check how outputs are matched to
 * request ids, how states map to the library's statuses, and how a job that did not succeed is
 * treated by retrieve and by invoke.
 */
#include "morv_inference/lm_invoker/operations/batch_operations/google_batch_operations.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/message.hpp"
#include "tests/morv_inference/lm_invoker/operations/google/google_operations_support.hpp"

namespace google_operations_test {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::operations::BatchRequests;
using morv_inference::lm_invoker::operations::BatchResults;
using morv_inference::lm_invoker::operations::GoogleBatchOperations;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::Message;
using morv_test::GenAiServer;

// Shared input with a plain string at each end and a message list in the middle, so the tests also
// cover the system message and a stable order of three ids.
BatchRequests three_requests() {
  return {{"a", std::string("Hi")},
          {"b", std::vector<Message>{Message::system(std::string("Be brief.")),
                                     Message::user(std::string("Bye"))}},
          {"c", std::string("Why?")}};
}

std::vector<std::string> keys_of(const BatchResults& results) {
  std::vector<std::string> keys;
  for (const auto& [key, output] : results.entries())
    keys.push_back(key.value_or("<none>"));
  return keys;
}

TEST(GoogleBatchOperations, CreateSendsOnlyEachRequestsContentsWithItsId) {
  GenAiServer server;
  auto invoker = genai_invoker(server);
  morv_core::LogCapture logs;
  const std::string id = morv_test::run(invoker->batch().create(three_requests()));
  EXPECT_EQ(id, "batches/batch-1");
  // The server keeps the body of every creation in order, so index 0 is this job and the second
  // creation below is index 1.
  const Json body = server.batch_bodies().at(0);
  // The model is sent as a resource name, with "models/" in front of it.
  EXPECT_EQ(body["batch"]["model"], "models/gemini-2.5-flash");
  EXPECT_FALSE(body["batch"].contains("displayName"));
  const Json& sent = body["batch"]["inputConfig"]["requests"]["requests"];
  ASSERT_EQ(sent.size(), 3u);
  // Builds the contents of a one-turn conversation: an array with a single user turn that has a
  // single text part.
  const auto user = [](const std::string& text) {
    return Json::array({{{"role", "user"}, {"parts", {{{"text", text}}}}}});
  };
  // The system message is the job's business, not the request's: it is dropped.
  EXPECT_EQ(sent[0], Json({{"request", {{"contents", user("Hi")}}}, {"metadata", {{"key", "a"}}}}));
  EXPECT_EQ(sent[1],
            Json({{"request", {{"contents", user("Bye")}}}, {"metadata", {{"key", "b"}}}}));
  EXPECT_EQ(sent[2]["metadata"], Json({{"key", "c"}}));
  EXPECT_EQ(
      logs.messages(LogLevel::kInfo),
      std::vector<std::string>{"Created batch job with ID 'batches/batch-1' with 3 requests."});

  // Hyperparameters configure the job, not the generation.
  morv_test::run(invoker->batch().create({{"a", std::string("Hi")}}, Json{{"display_name", "x"}}));
  // The option is given in snake case and sent in camel case. It lands on the batch itself, beside
  // the model, and not inside a request.
  EXPECT_EQ(server.batch_bodies().at(1)["batch"]["displayName"], "x");
  EXPECT_FALSE(server.batch_bodies()
                   .at(1)["batch"]["inputConfig"]["requests"]["requests"][0]["request"]
                   .contains("generationConfig"));
}

TEST(GoogleBatchOperations, RetrieveKeysOutputsByRequestIdOrTheCallersIds) {
  GenAiServer server;
  // The error is keyed by position counted from 0, so 1 means the second request, "b". The answers
  // are numbered from 1, which is why "c" gets "Answer 3." below.
  server.script_batch_states(
      {"BATCH_STATE_SUCCEEDED"},
      {{1, {{"code", 3}, {"message", "Bad part."}, {"status", "INVALID_ARGUMENT"}}}});
  auto invoker = genai_invoker(server);
  auto& batch = invoker->batch();
  const std::string id = morv_test::run(batch.create(three_requests()));

  // One failed request does not fail the job: "b" keeps its place among the keys, without outputs
  // and with the service's error as its finish details.
  BatchResults by_id = morv_test::run(batch.retrieve(id));
  EXPECT_EQ(keys_of(by_id), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(by_id.find("a")->text(), "Answer 1.");
  EXPECT_EQ(by_id.find("c")->text(), "Answer 3.");
  const auto* failed = by_id.find("b");
  EXPECT_TRUE(failed->outputs.empty());
  EXPECT_EQ(failed->finish_details,
            Json({{"code", 3}, {"message", "Bad part."}, {"status", "INVALID_ARGUMENT"}}));

  // The caller's ids replace the stored ones by position, so "x" now stands for "a". A parameter
  // that retrieve does not know is passed over without an error.
  BatchResults custom = morv_test::run(
      batch.retrieve(id, {{"custom_request_ids", {"x", "y", "z"}}, {"ignored", true}}));
  EXPECT_EQ(keys_of(custom), (std::vector<std::string>{"x", "y", "z"}));
  // An empty list counts as no list at all, so the ids sent with the requests are used.
  BatchResults empty_ids =
      morv_test::run(batch.retrieve(id, {{"custom_request_ids", Json::array()}}));
  EXPECT_EQ(keys_of(empty_ids), (std::vector<std::string>{"a", "b", "c"}));
  // Ids are matched by position, so two of them for three outputs are refused rather than leaving
  // one output without a name.
  EXPECT_THROW(morv_test::run(batch.retrieve(id, {{"custom_request_ids", {"x", "y"}}})),
               morv_core::ValueError);
}

TEST(GoogleBatchOperations, StatusMapsBothPrefixesAndUnknownStates) {
  struct Case {
    std::string state;
    BatchStatus status;
  };
  // A cancelled job counts as failed under either prefix, while an expired one has a status of its
  // own. The bare "SUCCEEDED" has no prefix and is therefore unknown, although it reads like
  // success.
  const std::vector<Case> cases = {
      {"JOB_STATE_PENDING", BatchStatus::kInProgress},
      {"BATCH_STATE_RUNNING", BatchStatus::kInProgress},
      {"BATCH_STATE_SUCCEEDED", BatchStatus::kFinished},
      {"JOB_STATE_CANCELLED", BatchStatus::kFailed},
      {"BATCH_STATE_CANCELLED", BatchStatus::kFailed},
      {"BATCH_STATE_EXPIRED", BatchStatus::kExpired},
      {"SUCCEEDED", BatchStatus::kUnknown},
  };
  std::vector<std::string> states;
  for (const Case& c : cases)
    states.push_back(c.state);
  GenAiServer server;
  // Each status call in the loop takes one state, so the script must be in the same order as the
  // cases. "SUCCEEDED" comes last and stays in force for the retrieval at the end.
  server.script_batch_states(states);
  auto invoker = genai_invoker(server);
  const std::string id = morv_test::run(invoker->batch().create({{"a", std::string("Hi")}}));
  morv_core::LogCapture logs;
  for (const Case& c : cases)
    EXPECT_EQ(morv_test::run(invoker->batch().status(id)), c.status) << c.state;
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Batch job 'batches/batch-1' status: 'in_progress'."));
  // An unmapped state is reported as a warning that quotes it unchanged, so a new state from the
  // service can be spotted in the log.
  EXPECT_TRUE(logs.contains(LogLevel::kWarning, "Found unknown processing status: 'SUCCEEDED'."));
  // The retrieval only asks whether the state ends in SUCCEEDED.
  EXPECT_EQ(morv_test::run(invoker->batch().retrieve(id)).size(), 1u);
}

TEST(GoogleBatchOperations, RetrieveOfAJobThatDidNotSucceedIsEmpty) {
  GenAiServer server;
  server.script_batch_states({"BATCH_STATE_FAILED"});
  server.script_batch_error({{"code", 13}, {"message", "Internal error."}});
  auto invoker = genai_invoker(server);
  const std::string id = morv_test::run(invoker->batch().create({{"a", std::string("Hi")}}));
  morv_core::LogCapture logs;
  // Retrieving from a failed job returns an empty result and does not throw, so callers who need
  // the reason must look at the status or the log.
  EXPECT_TRUE(morv_test::run(invoker->batch().retrieve(id)).empty());
  // The "Retrieved" line is written before the state is judged, so it appears for this failed job
  // too. The job's own error follows as the last line.
  EXPECT_EQ(logs.messages(LogLevel::kInfo),
            (std::vector<std::string>{
                "Retrieved results for batch job with ID: 'batches/batch-1'.",
                "Batch job 'batches/batch-1' did not succeed with state 'BATCH_STATE_FAILED'.",
                "Error: code=13 message='Internal error.'."}));
}

TEST(GoogleBatchOperations, ListFollowsEveryPageAndCancelEndsTheJob) {
  GenAiServer server;
  server.script_batch_states({"BATCH_STATE_RUNNING"});
  auto invoker = genai_invoker(server);
  auto& batch = invoker->batch();
  morv_core::LogCapture logs;
  // Listing before any job exists covers the empty answer, which still writes a "Found 0" line.
  EXPECT_TRUE(morv_test::run(batch.list()).empty());
  for (int i = 0; i < 3; ++i)
    morv_test::run(batch.create({{"a", std::string("Hi")}}));
  // Cancelling overrides the scripted state for this job alone: it reads as failed from here on,
  // while the other two stay in progress.
  morv_test::run(batch.cancel("batches/batch-3"));
  EXPECT_EQ(morv_test::run(batch.status("batches/batch-3")), BatchStatus::kFailed);
  std::vector<Json> jobs = morv_test::run(batch.list());
  EXPECT_EQ(jobs, (std::vector<Json>{{{"id", "batches/batch-1"}, {"status", "in_progress"}},
                                     {{"id", "batches/batch-2"}, {"status", "in_progress"}},
                                     {{"id", "batches/batch-3"}, {"status", "failed"}}}));
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Found 0 batch jobs."));
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Found 3 batch jobs."));
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Cancelled batch job with ID: 'batches/batch-3'."));
}

TEST(GoogleBatchOperations, InvokeRunsTheJobToItsOutputsKeyedByRequestId) {
  GenAiServer server;
  // Invoke has to read the status three times before the outputs are ready, so a version that
  // stopped at the first read would fail here.
  server.script_batch_states(
      {"BATCH_STATE_PENDING", "BATCH_STATE_RUNNING", "BATCH_STATE_SUCCEEDED"});
  auto invoker = genai_invoker(server);
  BatchResults results =
      morv_test::run(invoker->batch().invoke(three_requests(), std::nullopt, 0.0));
  EXPECT_EQ(keys_of(results), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(results.find("b")->text(), "Answer 2.");

  // A fresh server keeps the first script out of this job. Unlike a plain retrieve, which returns
  // an empty result for a failed job, invoke throws when the job it waits for expires.
  GenAiServer expired;
  expired.script_batch_states({"BATCH_STATE_RUNNING", "BATCH_STATE_EXPIRED"});
  auto other = genai_invoker(expired);
  EXPECT_THROW(morv_test::run(other->batch().invoke(three_requests(), std::nullopt, 0.0)),
               morv_inference::exceptions::InvokerRuntimeError);
}

}  // namespace google_operations_test
