/*
 * Runs OpenAI and Azure invokers against a test server that plays back recorded replies, and
 * checks both the answer and the request that was sent. Each test registers its replies first,
 * then builds an invoker on the server's base URL and runs the call to its end. The invokers are
 * made in three ways, by create(), from keyword arguments and from a model id, and the
 * Authorization header shows that the key arrived in the latter two as well as for Azure. Request
 * bodies are compared as text, so the order of their members matters.
 */
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_test::ProviderServer;

// Directs the invoker to the test server; the server has to stay alive as long as the invoker
// makes calls.
OpenAIInvokerArgs args_for(const ProviderServer& server) {
  OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  return args;
}

TEST(OpenAILMInvoker, InvokeRunsThePipelineWithTheToolLoop) {
  ProviderServer server;
  // Both replies are registered for the same route and are used in this order: the first asks for
  // the tool, the second gives the final text once the tool's result is sent back.
  server.json("POST", "/responses", "openai/responses/tool_call.json");
  server.json("POST", "/responses", "openai/responses/tool_call_final.json");
  // The handler ignores its arguments and returns a fixed string, which can then be recognised in
  // the second request.
  morv_core::Tool weather("get_weather", std::string("Weather"), Json{{"type", "object"}},
                          [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather};
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", args_for(server), std::move(options));
  // With a base URL of its own, the model id carries that URL between the provider and the model
  // name.
  EXPECT_EQ(invoker->model_id(), "openai/" + server.base_url() + ":gpt-5-nano");
  auto output = morv_test::run(
      invoker->invoke(morv_inference::schema::LMInput(std::string("Weather in Paris?")),
                      std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "It is sunny in Paris.");
  // Two requests prove that the loop went round once; asserting it first keeps body(1) within
  // range.
  ASSERT_EQ(server.request_count(), 2u);
  // The second request repeats the whole conversation: the question, the model's function call and
  // the tool's output. The shared call_id ties the last two together, and the string result is
  // sent as plain sunny, without JSON quotes.
  EXPECT_EQ(
      server.body(1),
      R"({"model":"gpt-5-nano","input":[{"role":"user","content":[{"type":"input_text","text":"Weather in Paris?"}]},)"
      R"({"type":"function_call","call_id":"call_weather_1","name":"get_weather","arguments":"{\"city\": \"Paris\"}"},)"
      R"({"type":"function_call_output","call_id":"call_weather_1","output":"sunny"}],"stream":false,)"
      R"("tools":[{"type":"function","name":"get_weather","description":"Weather","parameters":{"type":"object"}}]})");
}

TEST(OpenAILMInvoker, StreamedInvokeEmitsEventsAndCountsTokens) {
  ProviderServer server;
  // Only an event stream is registered for this route, so the call succeeds only if it reads its
  // answer as one. Passing an event emitter to invoke() is what asks for streaming; the calls
  // without one send "stream":false.
  server.sse("POST", "/responses", "openai/streams/text.sse");
  server.json("POST", "/responses/input_tokens", "openai/responses/input_tokens.json");
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", args_for(server));
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi")),
                                               std::nullopt, morv_core::EventEmitter({collector})));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(collector->types().front(), "response_start");
  // Counting tokens goes to a route of its own, which is why the test registers a second reply.
  EXPECT_EQ(morv_test::run(
                invoker->count_input_tokens(morv_inference::schema::LMInput(std::string("Hi")))),
            42);
}

}  // namespace

namespace {

// The deployment name takes the model's place in the request body, and the key travels as a bearer
// token, as it does for OpenAI.
TEST(AzureOpenAILMInvoker, CallsTheDeploymentOnTheEndpoint) {
  ProviderServer server("/openai/v1");
  server.json("POST", "/responses", "openai/responses/text.json");
  auto invoker = morv_inference::lm_invoker::AzureOpenAILMInvoker::create(
      server.base_url(), "my-deployment", std::string("az-key"));
  EXPECT_EQ(invoker->model_provider(), "azure-openai");
  EXPECT_EQ(invoker->model_name(), "my-deployment");
  EXPECT_EQ(invoker->class_name(), "AzureOpenAILMInvoker");
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer az-key");
  EXPECT_EQ(
      server.last_request().body,
      R"({"model":"my-deployment","input":[{"role":"user","content":[{"type":"input_text","text":"Hi"}]}],"stream":false})");
  // The endpoint is checked while the invoker is being created, so a refused one fails before any
  // request is made.
  EXPECT_THROW(morv_inference::lm_invoker::AzureOpenAILMInvoker::create(
                   "https://x.example/openai/v1/", "d", std::string("k")),
               morv_inference::exceptions::ProviderInvalidArgsError);
}

}  // namespace

namespace {

// The keyword names select the same settings that create() takes. With no arguments at all the
// call raises TypeError, because there is no model name to build from.
TEST(OpenAILMInvoker, BuiltFromKeywordArguments) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  morv_core::Kwargs kwargs{
      {"model_name", "gpt-5-nano"}, {"api_key", "sk-kw"}, {"base_url", server.base_url()}};
  auto invoker = OpenAILMInvoker::from_kwargs(kwargs);
  EXPECT_EQ(invoker->class_name(), "OpenAILMInvoker");
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-kw");
  EXPECT_THROW(OpenAILMInvoker::from_kwargs(morv_core::Kwargs{}), morv_core::TypeError);
}

}  // namespace

namespace {

// The model id and a text credential are all a caller gives the builder; the
// key reaches the provider and the right class answers.
TEST(BuildLMInvoker, BuildsOpenAIAndAzureInvokersFromModelIds) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  // The text before the first slash selects the invoker class; the rest holds the base URL and,
  // after a colon, the model name.
  auto invoker = morv_inference::lm_invoker::build_lm_invoker(
      "openai/" + server.base_url() + ":gpt-5-nano", Json("sk-built"));
  EXPECT_EQ(invoker->class_name(), "OpenAILMInvoker");
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-built");

  ProviderServer azure("/openai/v1");
  azure.json("POST", "/responses", "openai/responses/text.json");
  // The base URL contains colons and slashes of its own, so the deployment name is what follows
  // the last colon. The request body below confirms it: its model is my-deployment alone.
  auto deployment = morv_inference::lm_invoker::build_lm_invoker(
      "azure-openai/" + azure.base_url() + ":my-deployment", Json("az-built"));
  EXPECT_EQ(deployment->class_name(), "AzureOpenAILMInvoker");
  morv_test::run(deployment->invoke(morv_inference::schema::LMInput(std::string("Hi"))));
  EXPECT_EQ(azure.last_request().header("Authorization"), "Bearer az-built");
  EXPECT_EQ(
      azure.last_request().body,
      R"({"model":"my-deployment","input":[{"role":"user","content":[{"type":"input_text","text":"Hi"}]}],"stream":false})");
}

}  // namespace
