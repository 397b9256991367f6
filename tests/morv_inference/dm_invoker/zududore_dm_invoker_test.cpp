/*
 * Tests ZuduDoreDMInvoker, and then OpenRouterDMInvoker, which posts the same kind of body to the
 * same /v1/systemone path, with a ProviderServer giving the replies. State, questions and
 * hyperparameters passed to invoke() become members of one JSON body, with the questions as an
 * object keyed by name. The reply's answers are keyed the same way, and its usage and provider
 * details end up in the output and on the recorded span. Several tests queue replies for one
 * route, so the order of their calls has to match the order in which the replies were registered.
 */
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/morv_inference/dm_invoker/dm_calls.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/span_recorder.hpp"

namespace morv_inference::dm_invoker::zududore_test {
namespace {

using morv_core::Json;
using morv_test::ProviderServer;
using morv_test::Reply;
using schema::ClientConfig;
using schema::ClientLifecycle;
using schema::DMQuestion;
using schema::DMValue;

// This reply names a provider and an is_byok flag beside its answers. The noul reply below has
// neither, so its metadata stays empty.
const std::string kRouted = "decisions/systemone/choice-score-noul-routed.response.json";
const std::string kNoul = "decisions/systemone/noul-documented.response.json";

// Kept apart from build() so that a test can change the arguments before it creates the invoker.
ZuduDoreDMInvokerArgs args_for(const ProviderServer& server, Json model_kwargs = Json::object()) {
  ZuduDoreDMInvokerArgs args;
  args.api_key = "zd-test";
  args.model_kwargs = std::move(model_kwargs);
  // Set after the caller's kwargs are moved in, so the test server's address wins over a base_url
  // among them.
  args.model_kwargs["base_url"] = server.base_url();
  return args;
}

std::shared_ptr<ZuduDoreDMInvoker> build(const ProviderServer& server,
                                         DMInvokerOptions options = {},
                                         Json model_kwargs = Json::object()) {
  return ZuduDoreDMInvoker::create("jev-latest", args_for(server, std::move(model_kwargs)),
                                   std::move(options));
}

// For replies written out in the test instead of read from a fixture. It goes through http(),
// which takes the full path.
void route(ProviderServer& server, Reply reply) {
  server.http().route("POST", "/v1/systemone", std::move(reply));
}

// Must match the request fixture in text and order. Criteria on a noul question are accepted here
// and describe its "true" and "false" sides, whereas the OpenAI invoker refuses them.
schema::DMQuestions routed_questions() {
  return {
      {"department", DMQuestion::choice("Which team should handle this?",
                                        DMValue::Mapping{{"billing", "Payments and refunds"},
                                                         {"support", nullptr}})},
      {"severity", DMQuestion::score("How severe is the issue?",
                                     DMValue::Sequence{"Cosmetic", "Workaround exists",
                                                       "Blocking; no workaround"})},
      {"churn_risk", DMQuestion::noul("Is the customer about to leave?",
                                      DMValue::Mapping{{"true", "Threatens to cancel or dispute"},
                                                       {"false", "No sign of leaving"}})}};
}

// A mapping is a valid state for this API and is sent as it is, while the OpenAI invoker accepts
// only text, attachments and sequences of them.
DMValue routed_state() {
  return DMValue::Mapping{
      {"ticket", "Refund still missing after 3 weeks, I will dispute the charge with my bank."},
      {"plan", "pro"}};
}

// The full round trip: the body is compared with the fixture as dumped text, so the order of the
// questions counts, and the reply is then followed into the answers, the usage, the metadata and
// the span.
TEST(ZuduDoreDMInvokerTest, SendsQuestionsInOrderAndReadsAnswersUsageAndMetadata) {
  ProviderServer server("");
  server.json("POST", "/v1/systemone", kRouted);
  morv_test::SpanRecorder spans;
  auto invoker = build(server);
  const auto output = morv_test::run(invoker->invoke(routed_state(), routed_questions()));

  EXPECT_EQ(server.last_request().headers.get("Authorization").value_or(""), "Bearer zd-test");
  EXPECT_EQ(server.body(0),
            Json::parse(morv_test::read_fixture(
                            "decisions/systemone/choice-score-noul-routed.request.json"))
                .dump());
  ASSERT_EQ(output.answers.size(), 3u);
  EXPECT_EQ(output.answers[0].first, "department");
  const auto& department = std::get<schema::ChoiceAnswer>(output.answers[0].second);
  EXPECT_EQ(department.choice, "billing");
  EXPECT_EQ(department.confidence, 0.86);
  const auto& severity = std::get<schema::ScoreAnswer>(output.answers[1].second);
  // Matches the weighted mean of the levels below: 0 * 0.04 + 1 * 0.3 + 2 * 0.66 = 1.62.
  EXPECT_EQ(severity.score, 1.62);
  EXPECT_EQ(severity.probabilities,
            (std::vector<std::pair<std::int64_t, double>>{{0, 0.04}, {1, 0.3}, {2, 0.66}}));
  // Level 2 is the third criterion in the question, because levels count from 0.
  EXPECT_EQ(severity.legend[2].second, DMValue("Blocking; no workaround"));
  EXPECT_EQ(std::get<schema::NoulAnswer>(output.answers[2].second).noul, 0.77);
  EXPECT_EQ(output.token_usage, schema::TokenUsage::create(96, 0));
  EXPECT_EQ(output.metadata.dump(), R"({"provider":"zududore-eu","is_byok":false})");

  const auto span = spans.spans().at(0);
  EXPECT_EQ(span.name, "decisions jev-latest");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "gen_ai.provider.name"), "zududore");
  // The serving provider from the reply has its own attribute, separate from gen_ai.provider.name,
  // which names the invoker's provider.
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(span, "morv.response.provider.name"),
            "zududore-eu");
  EXPECT_EQ(std::get<bool>(*span.attribute("morv.response.is_byok")), false);
}

// The usage field is written as input/output, so "45/0" means 45 input tokens and no output
// tokens.
struct MetadataRow {
  std::string name;
  std::string body;
  std::string metadata;
  std::string usage;
};

// Optional members of a reply must not fail the call when they are absent, null or of another
// type, as long as the answers can be read.
TEST(ZuduDoreDMInvokerTest, UsageDefaultsAndMetadataFallback) {
  // A member without the enclosing braces, so that each row can add further members after it.
  const std::string answers = R"("answers":{"refund":{"type":"noul","noul":0.8646}})";
  // Missing and null counts both become 0. A text "true" is not taken as a flag and leaves the
  // metadata empty, while the number 7 as provider is kept there unchanged.
  const std::vector<MetadataRow> rows = {
      {"documented", morv_test::read_fixture(kNoul), "{}", "45/0"},
      {"no usage", "{" + answers + "}", "{}", "0/0"},
      {"null counts", "{" + answers + R"(,"usage":{"input_tokens":null}})", "{}", "0/0"},
      {"empty provider, text flag", "{" + answers + R"(,"provider":"","is_byok":"true"})", "{}",
       "0/0"},
      {"non-text provider from the raw body", "{" + answers + R"(,"provider":7,"is_byok":true})",
       R"({"provider":7,"is_byok":true})", "0/0"},
  };
  for (const MetadataRow& row : rows) {
    ProviderServer server("");
    route(server, Reply::text(row.body, "application/json"));
    // Created anew for each row, so that the first span is the one of this row's call.
    morv_test::SpanRecorder spans;
    const auto output = morv_test::run(
        build(server)->invoke("The customer asked for a refund within the 30-day window.",
                              {{"refund", DMQuestion::noul("Should we approve the refund?")}}));
    EXPECT_EQ(output.metadata.dump(), row.metadata) << row.name;
    EXPECT_EQ(std::to_string(output.token_usage->input_tokens) + "/" +
                  std::to_string(output.token_usage->output_tokens),
              row.usage)
        << row.name;
    // Zero counts are still recorded: the attribute has to exist even when the reply had no usage.
    EXPECT_NE(spans.spans().at(0).attribute("gen_ai.usage.input_tokens"), nullptr) << row.name;
    // No row has a provider given as usable text, so the span carries none, even in the row where
    // the metadata keeps the number 7.
    EXPECT_EQ(spans.spans().at(0).attribute("morv.response.provider.name"), nullptr) << row.name;
  }
}

// An answer that carries one wide object beside its answers, read as a whole
// with its metadata from the raw body: parsing it in time quadratic in the
// object's members took minutes.
TEST(ZuduDoreDMInvokerTest, AnswerWithAWideObjectIsReadWhole) {
  // The provider is a number again, which is the case where the metadata is taken from the raw
  // body, so the wide object is part of what has to be parsed.
  std::string wide =
      R"({"answers":{"refund":{"type":"noul","noul":0.8646}},"provider":7,"extra":{)";
  for (int i = 0; i < 400000; ++i) {
    // Every member but the first is preceded by a comma: i = 0 appends "m0":0 and i = 1 appends
    // ,"m1":1.
    wide += (i == 0 ? "\"m" : ",\"m") + std::to_string(i) + "\":" + std::to_string(i);
  }
  // Closes the wide object first and then the reply around it.
  wide += "}}";
  ProviderServer server("");
  route(server, Reply::text(wide, "application/json"));
  const auto output = morv_test::run(
      build(server)->invoke("The customer asked for a refund within the 30-day window.",
                            {{"refund", DMQuestion::noul("Should we approve the refund?")}}));
  EXPECT_EQ(std::get<schema::NoulAnswer>(output.answers.at(0).second).noul, 0.8646);
  // Only the provider is taken over; the unknown member "extra" is read past and does not reach
  // the metadata.
  EXPECT_EQ(output.metadata.dump(), R"({"provider":7})");
}

// The answers field is the raw JSON put in as the value of "answers", and the cause is the
// complete message expected from the nested exception.
struct BadAnswer {
  std::string name;
  std::string answers;
  std::string cause;
};

// The reply must be an object of answers, each with a known type and no extra members. Refusals,
// which the OpenAI invoker reads, count as an unknown type here.
TEST(ZuduDoreDMInvokerTest, UnreadableAnswersAreTheParseError) {
  const std::vector<BadAnswer> rows = {
      {"refusal", R"({"q":{"type":"refusal"}})", "The Decisions answer has an unknown type."},
      {"no type", R"({"q":{"noul":0.5}})", "The Decisions answer has an unknown type."},
      {"a list", R"({"q":[1]})", "The Decisions answer is not an object."},
      {"extra field", R"({"q":{"type":"noul","noul":0.5,"probability":0.5}})",
       "NoulAnswer.probability: extra inputs are not permitted"},
      {"score keyed by labels", R"({"q":{"type":"score","score":1,"probabilities":{"low":1}}})",
       "ScoreAnswer.probabilities: input should be a mapping with integer keys"},
      {"answers as a list", R"([{"type":"noul","noul":0.5}])",
       "The Decisions answers are not an object."},
  };
  for (const BadAnswer& row : rows) {
    ProviderServer server("");
    route(server, Reply::text(R"({"answers":)" + row.answers + "}", "application/json"));
    try {
      morv_test::run(build(server)->invoke("s", {{"q", DMQuestion::noul("q")}}));
      // Reached only if invoke() returned normally; the failure is recorded and the loop goes on
      // to the next row.
      ADD_FAILURE() << row.name << ": no error";
    } catch (const exceptions::InvokerRuntimeError& error) {
      EXPECT_NE(std::string(error.what()).find("Failed to parse decisions model output."),
                std::string::npos);
      try {
        // Returns quietly if nothing is nested, and the line after it then reports the missing
        // cause.
        std::rethrow_if_nested(error);
        ADD_FAILURE() << row.name << ": no cause";
      } catch (const std::exception& cause) {
        // The whole message is compared, so a change of wording in the invoker shows up here.
        EXPECT_EQ(std::string(cause.what()), row.cause) << row.name;
      }
    }
  }
}

// Hyperparameters given with a call replace the defaults as a whole and are not merged with them.
TEST(ZuduDoreDMInvokerTest, HyperparametersBecomeRequestMembers) {
  ProviderServer server("");
  // One registered reply is enough for the three calls below, because the last reply keeps being
  // served.
  server.json("POST", "/v1/systemone", kNoul);
  DMInvokerOptions options;
  options.default_hyperparameters = Json{{"a", 1}};
  auto invoker = build(server, options);
  const schema::DMQuestions questions = {{"refund", DMQuestion::noul("Approve?")}};
  // The three calls differ only in the last argument: {"b":2} sends b without the default a, an
  // object without members sends neither, and leaving the argument out brings back a.
  morv_test::run(invoker->invoke("s", questions, Json{{"b", 2}}));
  morv_test::run(invoker->invoke("s", questions, Json::object()));
  morv_test::run(invoker->invoke("s", questions));
  // The part common to all three bodies. Criteria that were not given are sent as an explicit
  // null, not left out.
  const std::string start =
      R"({"model":"jev-latest","state":"s","questions":{"refund":{"type":"noul",)"
      R"("instructions":"Approve?","criteria":null}})";
  EXPECT_EQ(server.body(0), start + R"(,"b":2})");
  EXPECT_EQ(server.body(1), start + "}");
  EXPECT_EQ(server.body(2), start + R"(,"a":1})");
  // "state" is already an argument of the call, so passing it again is an error instead of an
  // override.
  EXPECT_NE(morv_test::verbose_error_of([&] {
              morv_test::run(invoker->invoke("s", questions, Json{{"state", "x"}}));
            }).find("system_one() got multiple values for keyword argument 'state'"),
            std::string::npos);
  // Still three: the clash was found before a request went out.
  EXPECT_EQ(server.request_count(), 3u);
}

// Follows the key from the environment to the Authorization header, then checks which exception
// each kind of failed reply becomes.
TEST(ZuduDoreDMInvokerTest, KeyClientArgumentsAndErrors) {
  {
    // The missing key is reported by create() itself, before any call. The inner block confines
    // this setting to the first check.
    morv_test::ScopedEnv key("ZUDUDORE_API_KEY", nullptr);
    EXPECT_EQ(morv_test::value_error_of([] { ZuduDoreDMInvoker::create("jev-latest"); }),
              "If `api_key` is not provided, the `ZUDUDORE_API_KEY` environment variable must be "
              "set.");
  }
  ProviderServer server("");
  // One reply for each of the four calls below, in the same order. The third is told apart by its
  // limit_source and not by its status: a 400 with that value counts as a rate limit.
  server.http().route(
      "POST", "/v1/systemone",
      {Reply::json({{"error", {{"message", "pay"}}}}, 402),
       Reply::json({{"error", {{"message", "down"}}}}, 503),
       Reply::json({{"error", {{"metadata", {{"limit_source", "openrouter_in_flight_budget"}}}}}},
                   400),
       Reply::text("not json", "application/json")});
  morv_test::ScopedEnv key("ZUDUDORE_API_KEY", "zd-from-env");
  ZuduDoreDMInvokerArgs args = args_for(server, Json{{"timeout", 5}});
  // Replaces the "zd-test" key set by args_for(), so the header checked below shows the key from
  // the environment.
  args.api_key = "";
  auto invoker = ZuduDoreDMInvoker::create("jev-latest", std::move(args));
  // The test supplies only base_url and timeout. The model name and the retry policy with zero
  // retries are added by the invoker, and the key is not listed.
  EXPECT_EQ(invoker->client_kwargs().dump(),
            R"({"base_url":")" + server.base_url() +
                R"(","model":"jev-latest","retry":{"max_retries":0},"timeout":5})");
  const schema::DMQuestions questions = {{"q", DMQuestion::noul("q")}};
  EXPECT_THROW(morv_test::run(invoker->invoke("s", questions)), exceptions::ProviderBillingError);
  EXPECT_EQ(server.last_request().headers.get("Authorization").value_or(""), "Bearer zd-from-env");
  EXPECT_THROW(morv_test::run(invoker->invoke("s", questions)),
               exceptions::ProviderOverloadedError);
  EXPECT_THROW(morv_test::run(invoker->invoke("s", questions)), exceptions::ProviderRateLimitError);
  // A body that is not JSON ends as a provider error here, while JSON with bad answers is the
  // parse error of the test above.
  EXPECT_THROW(morv_test::run(invoker->invoke("s", questions)), exceptions::ProviderInternalError);

  // The client never retries: a retry policy with retries is refused when the
  // client is built.
  auto retrying = build(server, {}, Json{{"retry", {{"max_retries", 3}}}});
  EXPECT_THROW(morv_test::run(retrying->invoke("s", questions)), std::exception);
}

// Checks both lifecycles on one server: the default options open a client for each call, and the
// persistent config keeps one.
TEST(ZuduDoreDMInvokerTest, EphemeralAndPersistentClients) {
  ProviderServer server("");
  server.json("POST", "/v1/systemone", kNoul);
  auto ephemeral = build(server);
  morv_test::DMCalls calls(*ephemeral);
  // The helper runs these coroutines after they are handed over, so what they capture by reference
  // has to outlive it, as the local calls object does.
  morv_test::expect_a_client_per_call(
      server.http(),
      {[&]() -> boost::asio::awaitable<void> { co_await calls.invoke(std::string()); },
       [&]() -> boost::asio::awaitable<void> { co_await calls.invoke(std::string()); }});

  DMInvokerOptions options;
  options.client_config = ClientConfig::create(ClientLifecycle::kPersistent);
  // A second invoker is needed because the lifecycle is fixed by the options given at creation.
  auto persistent = build(server, options);
  morv_test::DMCalls kept(*persistent);
  morv_test::expect_one_kept_client(kept, &server.http());
}

// The provider argument takes a single name, a list of names or null; the test below shows what
// each of them becomes.
std::shared_ptr<OpenRouterDMInvoker> build_routed(const ProviderServer& server, Json provider,
                                                  DMInvokerOptions options = {}) {
  OpenRouterDMInvokerArgs args;
  args.api_key = "or-test";
  args.provider = std::move(provider);
  args.model_kwargs = Json{{"base_url", server.base_url()}};
  return OpenRouterDMInvoker::create("zududore/jev-1.13", std::move(args), std::move(options));
}

// Routing preferences are sent as a "provider" member of the body, after the questions, and a
// single call can replace them.
TEST(OpenRouterDMInvokerTest, RoutingPreferencesTravelInTheExtraBody) {
  ProviderServer server("");
  server.json("POST", "/v1/systemone", kRouted);
  morv_test::SpanRecorder spans;
  auto routed = build_routed(server, "zududore");
  // The id puts "openrouter/" before the model name, but the body below carries the name without
  // that prefix.
  EXPECT_EQ(routed->model_id(), "openrouter/zududore/jev-1.13");
  EXPECT_EQ(routed->model_provider(), "openrouter");
  // A single name is shorthand for an order with one entry.
  EXPECT_EQ(routed->provider_config().dump(), R"({"order":["zududore"]})");
  const schema::DMQuestions questions = {{"q", DMQuestion::noul("q")}};
  morv_test::run(routed->invoke("s", questions));
  const std::string start =
      R"({"model":"zududore/jev-1.13","state":"s","questions":{"q":{"type":"noul",)"
      R"("instructions":"q","criteria":null}})";
  EXPECT_EQ(server.body(0), start + R"(,"provider":{"order":["zududore"]}})");
  EXPECT_EQ(server.last_request().headers.get("Authorization").value_or(""), "Bearer or-test");
  EXPECT_EQ(morv_test::SpanRecorder::text_attribute(spans.spans().at(0), "gen_ai.provider.name"),
            "openrouter");

  // Started just before the call whose warning is checked.
  morv_core::LogCapture logs;
  morv_test::run(routed->invoke("s", questions, Json{{"provider", {{"only", {"x"}}}}, {"t", 1}}));
  // The call's provider object replaces the configured one completely: "order" is gone and only
  // "only" remains. Unlike a clash with "state", this is allowed and merely logged as a warning.
  EXPECT_EQ(server.body(1), start + R"(,"provider":{"only":["x"]},"t":1})");
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kWarning,
                            "The following config keys will overwrite the builtin config: "
                            "{'provider'}."));

  // Null means no preference, so the body has no provider member at all.
  auto unrouted = build_routed(server, nullptr);
  morv_test::run(unrouted->invoke("s", questions, Json::object()));
  EXPECT_EQ(server.body(2), start + "}");
  // An empty list is not the same as null: it still produces an order, one without entries.
  EXPECT_EQ(build_routed(server, Json::array())->provider_config().dump(), R"({"order":[]})");
  EXPECT_EQ(build_routed(server, {"a", "b"})->provider_config().dump(), R"({"order":["a","b"]})");
}

// The key for the other invoker is set on purpose, to show that it is not used as a fallback
// although the model name begins with "zududore".
TEST(OpenRouterDMInvokerTest, KeyComesFromItsOwnVariable) {
  morv_test::ScopedEnv zududore("ZUDUDORE_API_KEY", "zd-ignored");
  morv_test::ScopedEnv none("OPENROUTER_API_KEY", nullptr);
  // No server is needed, because the missing key already stops create().
  EXPECT_EQ(morv_test::value_error_of([] { OpenRouterDMInvoker::create("zududore/jev-1.13"); }),
            "If `api_key` is not provided, the `OPENROUTER_API_KEY` environment variable must be "
            "set.");
}

}  // namespace
}  // namespace morv_inference::dm_invoker::zududore_test
