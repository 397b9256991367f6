/*
 * Checks what an invoker makes of a Converse reply: the output items, token usage, finish details,
 * structured output or translated error. Most tests go through converse_with, which serves one
 * JSON reply from a fresh local server and returns the LMOutput of a single call. Expected token
 * counts are built with usage(), which takes the counts apart as the service reports them. The
 * schema test and the error test set up their own server, because the first also inspects the
 * request and the second varies the server's secret and the reply's status and headers.
 */
#include <gtest/gtest.h>

#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/record.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/person_record.hpp"
#include "tests/support/run.hpp"

namespace {

using namespace bedrock_test;
using morv_inference::schema::InputTokenDetails;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_inference::schema::OutputTokenDetails;
using morv_inference::schema::TokenUsage;
using morv_inference::schema::ToolCall;
using morv_test::BedrockServer;
using morv_test::Reply;
namespace exceptions = morv_inference::exceptions;

// Server and invoker live for this one call only, so no state passes between cases. Whatever the
// call throws reaches the caller, which the unfit record check below relies on.
LMOutput converse_with(const Json& response, LMInvokerOptions options = {}) {
  BedrockServer server(test_credentials());
  server.converse(kModel, Reply::json(response));
  auto invoker = invoker_for(server, std::move(options));
  return morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
}

// Adds the cached and cache-write tokens to the uncached ones, because TokenUsage wants the input
// total first. For example, usage(100, 20, 30, 10) gives an input of 140 and an output of 20, with
// 30 read from the cache and 10 written to it.
TokenUsage usage(std::int64_t uncached, std::int64_t output, std::int64_t cached = 0,
                 std::int64_t cache_write = 0) {
  return TokenUsage::from_token_details(uncached + cached + cache_write, output, cached,
                                        cache_write);
}

TEST(BedrockOutput, RecordedResponsesBecomeItemsUsageAndStopReason) {
  struct Case {
    const char* fixture;
    std::vector<std::string> item_types;
    TokenUsage usage;
    std::string stop_reason;
  };
  // The expected types are compared in order and in full, so an added, missing or reordered item
  // fails the case.
  const std::vector<Case> cases = {
      {"amazon-bedrock-issue-11035-without-thinking.json", {"text"}, usage(21, 58), "end_turn"},
      {"issue-11363-stop-sequence-null-tool-use.json", {"tool_call"}, usage(407, 33), "tool_use"},
      // The citations block between the two texts is passed over.
      {"bedrock-citations-content.json", {"text", "text"}, usage(2798, 103), "end_turn"},
      {"text_then_tool_uses.json",
       {"text", "tool_call", "tool_call"},
       usage(100, 20, 30, 10),
       "tool_use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const LMOutput output = converse_with(fixture_json(c.fixture));
    std::vector<std::string> types;
    for (const auto& item : output.outputs) {
      types.push_back(item.type);
    }
    EXPECT_EQ(types, c.item_types);
    EXPECT_EQ(output.token_usage, c.usage);
    EXPECT_EQ(output.finish_details, (Json{{"stopReason", c.stop_reason}}));
    // Metadata stays empty when the usage is readable; a "morv.usage.status" entry appears only
    // for usage that is not, as the next test shows.
    EXPECT_EQ(output.metadata, Json::object());
  }
  // The table compares types only. From here on the contents of the items are checked, on two of
  // the same fixtures.
  const LMOutput tool = converse_with(fixture_json("issue-11363-stop-sequence-null-tool-use.json"));
  EXPECT_EQ(*tool.tool_calls().at(0), ToolCall::create("tooluse_rTk04lpyTTTvtXcoOyVT6p", "weather",
                                                       {{"location", "Seattle"}}));
  const LMOutput mixed = converse_with(fixture_json("text_then_tool_uses.json"));
  EXPECT_EQ(mixed.text(), "Let me check the weather.");
  // A tool called without arguments keeps an empty object as its input, not null.
  EXPECT_EQ(*mixed.tool_calls().at(1),
            ToolCall::create("tooluse_3Ty1FQZ1QnqMA8Y1sOZzfw", "get_time", Json::object()));
  // Cache reads and writes are counted apart from "inputTokens".
  EXPECT_EQ(mixed.token_usage->input_tokens, 140);
  // The input details are the 10 tokens written to the cache, the 30 read from it and the 100
  // uncached ones, which add up to the 140 above.
  EXPECT_EQ(mixed.token_usage->input_token_details, InputTokenDetails::create(10, 30, 100));
  EXPECT_EQ(mixed.token_usage->output_token_details, OutputTokenDetails::create(0, 20));
}

// Missing usage and unreadable usage are told apart. An absent mapping or count is taken as zero,
// while a negative count, a count given as text or a usage that is no mapping leaves token_usage
// empty and is noted in the metadata. In either case the text of the answer still reaches the
// caller.
TEST(BedrockOutput, UsageNeverFailsACall) {
  const Json text = {
      {"output", {{"message", {{"role", "assistant"}, {"content", {{{"text", "Hi"}}}}}}}},
      {"stopReason", "end_turn"}};
  struct Case {
    const char* name;
    Json usage;  // null: the response has no usage
    // Empty when the usage is expected to be dropped as invalid.
    std::optional<TokenUsage> expected;
  };
  const std::vector<Case> cases = {
      {"no usage", Json(), usage(0, 0)},
      {"only input", {{"inputTokens", 12}}, usage(12, 0)},
      {"cache reads only",
       {{"inputTokens", 100}, {"outputTokens", 20}, {"cacheReadInputTokens", 30}},
       usage(100, 20, 30)},
      {"negative count", {{"inputTokens", -5}, {"outputTokens", 20}}, std::nullopt},
      {"count as text", {{"inputTokens", "12"}, {"outputTokens", 20}}, std::nullopt},
      {"usage not a mapping", Json::array({1, 2}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json response = text;
    // The entry is added only when the case has one, so "no usage" sends a response without the
    // key and not one with a null.
    if (!c.usage.is_null()) {
      response["usage"] = c.usage;
    }
    const LMOutput output = converse_with(response);
    EXPECT_EQ(output.text(), "Hi");
    EXPECT_EQ(output.token_usage, c.expected);
    // One bad count discards the whole usage: with -5 input tokens the valid 20 output tokens are
    // not kept either.
    if (!c.expected) {
      EXPECT_EQ(output.metadata.value("morv.usage.status", Json()), "invalid");
      EXPECT_TRUE(output.metadata.contains("morv.usage.invalid_reason"));
    }
  }
}

TEST(BedrockOutput, AResponseSchemaForcesItsToolAndReadsItsInputBack) {
  // The title names the forced tool, as the request check below shows. The recorded call says
  // "weather" in lower case, so its input is read back although the names are not identical.
  const Json schema = {{"title", "Weather"},
                       {"type", "object"},
                       {"properties", {{"location", {{"type", "string"}}}}}};
  BedrockServer server(test_credentials());
  server.converse(kModel,
                  Reply::json(fixture_json("issue-11363-stop-sequence-null-tool-use.json")));
  LMInvokerOptions options;
  options.response_schema = schema;
  auto invoker = invoker_for(server, options);
  // An emitter does not make a call with a schema stream.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  const LMOutput output = morv_test::run(invoker->invoke(
      LMInput(std::string("Weather?")), std::nullopt, morv_core::EventEmitter({collector})));
  // The forced call is only the carrier of the answer: its input becomes the structured output and
  // it is not reported as a tool call.
  EXPECT_TRUE(output.tool_calls().empty());
  ASSERT_TRUE(output.structured_output());
  EXPECT_EQ(std::get<Json>(*output.structured_output()), (Json{{"location", "Seattle"}}));
  EXPECT_TRUE(collector->events().empty());
  const Json body = server.requests().at(0).json();
  // The request must both offer the tool and name it in "toolChoice"; offering it alone would
  // leave the model free to answer in text.
  EXPECT_EQ(body["toolConfig"]["toolChoice"], (Json{{"tool", {{"name", "Weather"}}}}));
  EXPECT_EQ(body["toolConfig"]["tools"].size(), 1u);
}

TEST(BedrockOutput, ARecordClassSchemaGivesTheValidatedRecord) {
  const Json response = {{"output",
                          {{"message",
                            {{"role", "assistant"},
                             {"content",
                              {{{"toolUse",
                                 {{"toolUseId", "tooluse_1"},
                                  {"name", "Person"},
                                  {"input", {{"name", "Ada"}}}}}}}}}}}},
                         {"stopReason", "tool_use"},
                         {"usage", {{"inputTokens", 40}, {"outputTokens", 9}}}};
  LMInvokerOptions options;
  options.response_schema = std::make_shared<const morv_test::PersonClass>();
  const LMOutput output = converse_with(response, options);
  EXPECT_TRUE(output.tool_calls().empty());
  // With a record class the structured output holds a Record, where a plain JSON schema gives Json
  // as in the test above. std::get throws if the other alternative is held, which fails the test.
  const auto record =
      std::get<std::shared_ptr<morv_inference::schema::Record>>(output.structured_output().value());
  EXPECT_EQ(record->class_name(), "Person");
  EXPECT_EQ(record->to_json(), (Json{{"name", "Ada"}}));

  // Replaces the whole input, so "name" is gone and only "age" is left. The input does not
  // validate as a Person and the call must throw; the type of the error is left open.
  Json unfit = response;
  unfit["output"]["message"]["content"][0]["toolUse"]["input"] = {{"age", 3}};
  EXPECT_ANY_THROW(converse_with(unfit, options));
}

TEST(BedrockOutput, ProviderErrorsAreTranslated) {
  const Json validation = Json::parse(
      morv_test::read_fixture("aws/amazon-bedrock-empty-message-validation-error.json"));
  struct Case {
    const char* name;
    Reply reply;
    // The secret the server checks signatures against. The invoker keeps signing with the test
    // credentials, so a different value here makes the signature fail.
    std::string secret;
    std::function<bool(const std::exception&)> is_expected;
  };
  // Turns an error type into a check that can be stored in the table. The pointer argument is null
  // and serves only to pass the type, so it is never dereferenced. The dynamic_cast also accepts
  // classes derived from that type.
  auto kind = [](auto* tag) {
    using Error = std::remove_pointer_t<decltype(tag)>;
    return
        [](const std::exception& error) { return dynamic_cast<const Error*>(&error) != nullptr; };
  };
  const auto secret = test_credentials().secret_access_key;
  // The two error headers differ in letter case, and the throttling type is followed by a colon
  // and more text; both must still be translated. The last row replies with a valid answer, so its
  // error can come only from the refused signature.
  const std::vector<Case> cases = {
      {"throttled",
       Reply::json({{"message", "Too many requests, please wait before trying again."}}, 429)
           .header("x-amzn-ErrorType", "ThrottlingException:http://internal.amazon.com/coral/"),
       secret, kind(static_cast<exceptions::ProviderRateLimitError*>(nullptr))},
      {"recorded validation error",
       Reply::json(validation["body"], 400)
           .header("x-amzn-errortype", validation["headers"]["x-amzn-errortype"]),
       secret, kind(static_cast<exceptions::ProviderInvalidArgsError*>(nullptr))},
      {"wrong secret", Reply::json(fixture_json("text_then_tool_uses.json")), "not-the-secret",
       kind(static_cast<exceptions::ProviderAuthError*>(nullptr))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto credentials = test_credentials();
    credentials.secret_access_key = c.secret;
    BedrockServer server(credentials);
    server.converse(kModel, c.reply);
    auto invoker = invoker_for(server);
    // EXPECT_THROW needs its type at compile time, while here the expected type is hidden behind a
    // check in the table. A call that throws nothing is reported by ADD_FAILURE.
    try {
      morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
      EXPECT_TRUE(c.is_expected(error)) << error.what();
    }
  }
}

}  // namespace
