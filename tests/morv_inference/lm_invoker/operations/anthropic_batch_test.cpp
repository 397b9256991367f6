/*
 * Runs the Anthropic invoker's batch operations against a local scripted HTTP server and checks
 * both ends: the request that reached the server, and the value, log line or exception that came
 * back. Replies are registered by method and path, and several registered for one path are used up
 * in the order they were added, so the scripting order is part of a test. `morv_test::run` drives
 * an asynchronous operation to its end, which is why a request can be inspected on the next line.
 * The last test puts the OpenAI invoker through the same listing cases.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/batch_operations/anthropic_batch_operations.hpp"
#include "morv_inference/schema/message.hpp"
#include "tests/morv_inference/lm_invoker/operations/operations_support.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::AnthropicInvokerArgs;
using morv_inference::lm_invoker::AnthropicLMInvoker;
using morv_inference::lm_invoker::operations::BatchRequests;
using morv_inference::lm_invoker::operations::BatchResults;
using morv_inference::schema::BatchStatus;
using morv_inference::schema::Message;
using morv_test::ProviderServer;
using morv_test::Reply;

TEST(AnthropicBatch, CreateSplitsCallOptionsFromEachRequestsParams) {
  ProviderServer server("");
  server.json("POST", "/v1/messages/batches", "anthropic/batches/in_progress.json");
  auto invoker = morv_test::anthropic_invoker_for(server);
  morv_core::LogCapture capture;
  // The two requests cover both accepted forms of input, a bare string and a list of messages.
  BatchRequests requests{
      {"a", std::string("Hi")},
      {"b", std::vector<Message>{Message::system(std::string("Be brief.")),
                                 Message::user(std::string("Bye"))}},
  };
  // One option of each kind: "temperature" belongs in every request's params, while "timeout" and
  // "extra_headers" steer the HTTP call itself and must not show up in the body.
  const Json hyperparameters = {
      {"temperature", 0.2}, {"timeout", 30}, {"extra_headers", {{"X-Trace", "t1"}}}};
  EXPECT_EQ(morv_test::run(invoker->batch().create(requests, hyperparameters)), "msgbatch_01");
  const auto request = server.last_request();
  EXPECT_EQ(request.query, "beta=true");
  // Creating a batch names two betas, joined by a comma without a space. Fetching the results,
  // checked in the invoke test, names the batch beta alone.
  EXPECT_EQ(request.header("anthropic-beta"), "message-batches-2024-09-24,files-api-2025-04-14");
  EXPECT_EQ(request.header("X-Trace"), "t1");
  const Json body = request.json();
  // A single top-level member means that no call option leaked in beside "requests". This is an
  // ASSERT because the lines below index into the body.
  ASSERT_EQ(body.size(), 1u) << body.dump();
  const Json& entries = body["requests"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["custom_id"], "a");
  // Comparing the whole object also proves what is absent: no "timeout", and no "cache_control",
  // which is added only when no hyperparameters are passed. "max_tokens" is there although the
  // request did not give it. The extra parentheses keep the commas inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(
      entries[0]["params"],
      (Json{{"model", "claude-sonnet-4-6"},
            {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}}}},
            {"max_tokens", 2048},
            {"temperature", 0.2}}));
  // The system message moves out of the conversation into its own parameter, so of the two
  // messages given only the user's is left in "messages".
  EXPECT_EQ(entries[1]["params"]["system"], "Be brief.");
  EXPECT_EQ(entries[1]["params"]["messages"].size(), 1u);
  EXPECT_TRUE(capture.contains(LogLevel::kInfo,
                               "Created batch job with ID 'msgbatch_01' with 2 requests."));
}

TEST(AnthropicBatch, CreateRefusesWhatCannotBeSentBeforeSendingAnything) {
  ProviderServer server("");
  auto invoker = morv_test::anthropic_invoker_for(server);
  try {
    // The exact text matters here, and EXPECT_THROW checks only the type, hence the try block.
    morv_test::run(invoker->batch().create({}));
    FAIL() << "no error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Requests cannot be empty.");
  }
  // The model comes from the invoker, so a hyperparameter of that name is refused rather than
  // allowed to override it.
  EXPECT_THROW(
      morv_test::run(invoker->batch().create({{"a", std::string("Hi")}}, Json{{"model", "other"}})),
      morv_core::TypeError);
  // No reply was scripted either: both refusals must come before a connection is used.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AnthropicBatch, DefaultHyperparametersReachEveryRequestWhenNoneAreGiven) {
  ProviderServer server("");
  server.json("POST", "/v1/messages/batches", "anthropic/batches/in_progress.json");
  auto invoker = morv_test::anthropic_invoker_for(server);
  morv_test::run(invoker->batch().create({{"a", std::string("Hi")}}));
  const Json params = server.last_request().json()["requests"][0]["params"];
  // Leaving the hyperparameters out is not the same as passing some: the defaults then add a cache
  // marker to each request's params. The betas travel in the header and stay out of the params.
  EXPECT_EQ(params["cache_control"], (Json{{"type", "ephemeral"}}));
  EXPECT_FALSE(params.contains("betas"));
}

TEST(AnthropicBatch, StatusAndListMapProcessingStates) {
  ProviderServer server("");
  // Four replies queue up on one path, and each status call in the loop below takes the next one,
  // so their order must match the order of the expected values.
  server.json("GET", "/v1/messages/batches/msgbatch_01", "anthropic/batches/in_progress.json");
  server.json("GET", "/v1/messages/batches/msgbatch_01", "anthropic/batches/canceling.json");
  server.json("GET", "/v1/messages/batches/msgbatch_01", "anthropic/batches/ended.json");
  // A state the mapping does not know gives kUnknown instead of an exception.
  server.reply("GET", "/v1/messages/batches/msgbatch_01",
               Reply::json({{"id", "msgbatch_01"}, {"processing_status", "archived"}}));
  server.json("GET", "/v1/messages/batches", "anthropic/batches/list.json");
  auto invoker = morv_test::anthropic_invoker_for(server);
  for (BatchStatus expected : {BatchStatus::kInProgress, BatchStatus::kCanceling,
                               BatchStatus::kFinished, BatchStatus::kUnknown}) {
    EXPECT_EQ(morv_test::run(invoker->batch().status("msgbatch_01")), expected);
  }
  // Each job is cut down to its id and a status in the library's own wording, so callers do not
  // see the provider's full record.
  EXPECT_EQ(morv_test::run(invoker->batch().list()),
            (std::vector<Json>{{{"id", "msgbatch_01"}, {"status", "finished"}},
                               {{"id", "msgbatch_02"}, {"status", "in_progress"}}}));
}

TEST(AnthropicBatch, InvokeRetrievesEachOutcomeKeyedByCustomId) {
  ProviderServer server("");
  // An invoke makes three kinds of request in turn: it creates the job, reads its status until it
  // has ended, then fetches the results.
  server.json("POST", "/v1/messages/batches", "anthropic/batches/in_progress.json");
  server.json("GET", "/v1/messages/batches/msgbatch_01", "anthropic/batches/ended.json");
  // The results are JSON lines, one record for each outcome, and not a single JSON document. They
  // arrive here in pieces under a binary content type.
  server.reply("GET", "/v1/messages/batches/msgbatch_01/results",
               Reply::stream(ProviderServer::split_events(
                                 morv_test::read_fixture("anthropic/batches/results.jsonl")),
                             "application/binary"));
  auto invoker = morv_test::anthropic_invoker_for(server);
  morv_core::LogCapture capture;
  const BatchResults results = morv_test::run(invoker->batch().invoke(
      {{"a", std::string("Hi")}, {"b", std::string("Bye")}, {"c", std::string("Hm")}}, std::nullopt,
      0.0));
  ASSERT_EQ(results.size(), 3u);
  // Outcomes need not follow the order of submission: "b" leads although "a" was sent first. Look
  // results up by id, not by position.
  EXPECT_EQ(results.entries()[0].first, "b");
  // The later "canceled" entry for "b" replaced the errored one.
  EXPECT_EQ(results.find("b")->finish_details, (Json{{"type", "canceled"}}));
  EXPECT_EQ(results.find("a")->text(), "It is 21 °C and sunny in Paris.");
  EXPECT_EQ(results.find("a")->finish_details["stop_reason"], "end_turn");
  // A request that produced no message has no outputs, and its finish details alone tell what
  // happened to it.
  EXPECT_EQ(results.find("c")->finish_details, (Json{{"type", "expired"}}));
  EXPECT_TRUE(results.find("c")->outputs.empty());
  EXPECT_EQ(server.last_request().header("anthropic-beta"), "message-batches-2024-09-24");
  EXPECT_TRUE(
      capture.contains(LogLevel::kInfo, "Retrieved results for batch job with ID: 'msgbatch_01'."));
}

TEST(AnthropicBatch, AnErroredRequestKeepsTheProvidersErrorRecord) {
  ProviderServer server("");
  // Only the results path is scripted, so retrieving must work without reading the job's status
  // first.
  server.reply(
      "GET", "/v1/messages/batches/m/results",
      Reply::stream(
          {R"({"custom_id":"x","result":{"type":"errored","error":{"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}}})"
           "\n"},
          "application/binary"));
  auto invoker = morv_test::anthropic_invoker_for(server);
  const BatchResults results = morv_test::run(invoker->batch().retrieve("m"));
  // The finish details are the object under result.error, not the result itself. In the line
  // above, that object's own "error" has the type "overloaded_error"; had the whole result been
  // kept, this lookup would give "error".
  EXPECT_EQ(results.find("x")->finish_details["error"]["type"], "overloaded_error");
}

// Both providers page their jobs the same way: a page without "data" lists
// none, and a "data" that is no list fails before anything is logged.
TEST(BatchListing, APagesDataListDecidesTheJobsForEitherProvider) {
  // Each page is paired with whether it can be read. The braces in the second one build an object,
  // so its "data" is {"id": "x"} and not a list.
  const std::vector<std::pair<Json, bool>> pages = {
      {Json{{"has_more", false}}, true},
      {Json{{"data", {{"id", "x"}}}}, false},
  };
  for (const bool openai : {true, false}) {
    for (const auto& [page, readable] : pages) {
      SCOPED_TRACE((openai ? "openai " : "anthropic ") + page.dump());
      ProviderServer server(openai ? "/v1" : "");
      server.reply("GET", openai ? "/batches" : "/v1/messages/batches", Reply::json(page));
      morv_core::LogCapture capture;
      // Wrapped in a lambda so that the call happens inside the EXPECT macros. The temporary
      // invoker lives until the full expression ends, and `run` has finished the listing by then.
      const auto list = [&] {
        return openai ? morv_test::run(morv_test::openai_invoker_for(server)->batch().list())
                      : morv_test::run(morv_test::anthropic_invoker_for(server)->batch().list());
      };
      if (readable) {
        EXPECT_TRUE(list().empty());
        EXPECT_EQ(capture.messages(LogLevel::kInfo),
                  std::vector<std::string>{"Found 0 batch jobs."});
      } else {
        EXPECT_THROW(list(), morv_core::TypeError);
        EXPECT_TRUE(capture.messages(LogLevel::kInfo).empty());
      }
    }
  }
}

}  // namespace
