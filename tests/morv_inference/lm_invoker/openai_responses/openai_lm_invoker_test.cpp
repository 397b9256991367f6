/*
 * Runs the OpenAI and Azure OpenAI invokers against a loopback ProviderServer, checking both what
 * they send and what they make of the answer. A test registers its answers first, builds an
 * invoker through create, from_kwargs or build_lm_invoker, drives the coroutine with
 * morv_test::run and then reads the recorded requests. Answers for one path are used in the order
 * registered, so that order is part of a test. Bodies are mostly compared as exact text, which
 * makes key order count. The later tests cover how long clients and connections live, missing and
 * empty keys, and the rewriting of response schemas.
 */
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/schema/attachment_store.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "platform/http/http_client.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::AzureOpenAILMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIInvokerArgs;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_test::ProviderServer;

LMInput hi() {
  return LMInput(std::string("Hi"));
}

// Sets the key and the URL explicitly, so a test built on it depends neither on OPENAI_API_KEY nor
// on a server outside the loopback.
OpenAIInvokerArgs args_for(const ProviderServer& server) {
  OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  return args;
}

// Options with one function tool that always answers "sunny".
LMInvokerOptions with_weather_tool() {
  // The name, the description and the bare object schema reappear in the expected request of the
  // tool-loop test, and "sunny" as the function's output.
  morv_core::Tool weather("get_weather", std::string("Weather"), Json{{"type", "object"}},
                          [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{weather};
  return options;
}

TEST(OpenAILMInvoker, InvokeRunsThePipelineWithTheToolLoop) {
  ProviderServer server;
  // The first answer asks for the tool and the second closes the loop; registered the other way
  // round, the call would end before the tool ran.
  server.json("POST", "/responses", "openai/responses/tool_call.json");
  server.json("POST", "/responses", "openai/responses/tool_call_final.json");
  LMInvokerOptions options = with_weather_tool();
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", args_for(server), std::move(options));
  // The id is made of provider, base URL and model name, the same form that build_lm_invoker
  // accepts as input.
  EXPECT_EQ(invoker->model_id(), "openai/" + server.base_url() + ":gpt-5-nano");
  auto output = morv_test::run(
      invoker->invoke(morv_inference::schema::LMInput(std::string("Weather in Paris?")),
                      std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "It is sunny in Paris.");
  // Fatal, since the second body is read next.
  ASSERT_EQ(server.request_count(), 2u);
  // The second request repeats the user's message and adds the call and its output, joined by the
  // same call_id. The arguments go back as the string the model sent: the space after the colon in
  // {"city": "Paris"} would be lost if they were parsed and printed again.
  EXPECT_EQ(
      server.body(1),
      R"({"model":"gpt-5-nano","input":[{"role":"user","content":[{"type":"input_text","text":"Weather in Paris?"}]},)"
      R"({"type":"function_call","call_id":"call_weather_1","name":"get_weather","arguments":"{\"city\": \"Paris\"}"},)"
      R"({"type":"function_call_output","call_id":"call_weather_1","output":"sunny"}],"stream":false,)"
      R"("tools":[{"type":"function","name":"get_weather","description":"Weather","parameters":{"type":"object"}}]})");
}

// A model that writes a sentence and reasons before calling a tool: the
// second request carries each item at the top level, in output order, the
// reasoning once with both summaries and its encrypted content.
TEST(OpenAILMInvoker, ToolLoopSendsTextReasoningAndCallsAsTopLevelItems) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/tool_call_after_text.json");
  server.json("POST", "/responses", "openai/responses/tool_call_final.json");
  LMInvokerOptions options = with_weather_tool();
  options.thinking = true;
  auto invoker = OpenAILMInvoker::create("gpt-5-mini", args_for(server), std::move(options));
  auto output = morv_test::run(
      invoker->invoke(LMInput(std::string("Weather in Paris?")), std::nullopt, std::nullopt, 2));
  EXPECT_EQ(output.text(), "It is sunny in Paris.");
  ASSERT_EQ(server.request_count(), 2u);
  // Just the input is compared, so this test does not fix how the model, the tools or the thinking
  // option are written.
  Json input = Json::parse(server.body(1))["input"];
  EXPECT_EQ(
      input.dump(),
      R"([{"role":"user","content":[{"type":"input_text","text":"Weather in Paris?"}]},)"
      R"({"type":"reasoning","id":"rs_02","summary":[)"
      R"({"text":"**Checking the weather**","type":"summary_text"},)"
      R"({"text":"I need the weather tool for Paris.","type":"summary_text"}],)"
      R"("encrypted_content":"gAAAAABpQf0xR3c2bW9yZV9lbmNyeXB0ZWRfcmVhc29uaW5n"},)"
      R"({"role":"assistant","content":[{"type":"output_text","text":"Let me check the weather."}]},)"
      R"({"type":"function_call","call_id":"call_weather_2","name":"get_weather","arguments":"{\"city\": \"Paris\"}"},)"
      R"({"type":"function_call_output","call_id":"call_weather_2","output":"sunny"}])");
}

// A Responses-compatible server that reports usage without the breakdowns
// the service adds: the answer is returned, the missing counts are 0.
TEST(OpenAILMInvoker, UsageWithoutBreakdownsKeepsTheAnswer) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/compatible_usage_without_details.json");
  auto invoker = OpenAILMInvoker::create("local-model", args_for(server));
  // Opened after the invoker is built, so that the check for warnings at the end concerns this
  // call and not the construction.
  morv_core::LogCapture logs;
  auto output = morv_test::run(invoker->invoke(hi()));
  EXPECT_EQ(output.text(), "Hello from a compatible server.");
  ASSERT_TRUE(output.token_usage.has_value());
  EXPECT_EQ(output.token_usage->input_tokens, 12);
  EXPECT_EQ(output.token_usage->output_tokens, 7);
  // A missing breakdown is an accepted answer and not a fault worth a warning.
  EXPECT_TRUE(logs.messages(morv_core::LogLevel::kWarning).empty());
}

TEST(OpenAILMInvoker, StreamedInvokeEmitsEventsAndCountsTokens) {
  ProviderServer server;
  // The stream and the token count have paths of their own, so the order of these two
  // registrations does not matter.
  server.sse("POST", "/responses", "openai/streams/text.sse");
  server.json("POST", "/responses/input_tokens", "openai/responses/input_tokens.json");
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", args_for(server));
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  // Passing an emitter is what makes the call a streamed one; the tests without it get a whole
  // JSON answer.
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi")),
                                               std::nullopt, morv_core::EventEmitter({collector})));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(collector->types().front(), "response_start");
  // Counting is a request of its own to /responses/input_tokens, and 42 is the number the server
  // gives back, not one worked out from the text.
  EXPECT_EQ(morv_test::run(
                invoker->count_input_tokens(morv_inference::schema::LMInput(std::string("Hi")))),
            42);
}

}  // namespace

namespace {

using morv_test::ScopedEnv;

TEST(AzureOpenAILMInvoker, KeyIsCheckedBeforeTheEndpointAndTheEndpointExactly) {
  // The prefix gives the server a base URL ending in /openai/v1, without which create would refuse
  // it.
  ProviderServer server("/openai/v1");
  server.json("POST", "/responses", "openai/responses/text.json");
  {
    // A null value removes the variable for the scope. The endpoint below is wrong as well, so
    // getting the message about the key proves that the key is checked first.
    ScopedEnv unset("AZURE_OPENAI_API_KEY", nullptr);
    EXPECT_EQ(morv_test::value_error_of([] { AzureOpenAILMInvoker::create("https://wrong", "d"); }),
              "If `api_key` is not provided, the `AZURE_OPENAI_API_KEY` environment variable "
              "must be set.");
    // A variable set to nothing counts as missing. The endpoint is a valid one here, so the error
    // can come from the key alone.
    ScopedEnv empty("AZURE_OPENAI_API_KEY", "");
    EXPECT_THROW(AzureOpenAILMInvoker::create(server.base_url(), "d"), morv_core::ValueError);
  }
  {
    ScopedEnv set("AZURE_OPENAI_API_KEY", "az-env");
    // For Azure an empty key argument falls back to the environment. OpenAILMInvoker treats it
    // differently: there an empty key means that no Authorization is sent.
    auto invoker = AzureOpenAILMInvoker::create(server.base_url(), "d", std::string());
    morv_test::run(invoker->invoke(hi()));
    EXPECT_EQ(server.last_request().header("Authorization"), "Bearer az-env");
  }
  // A trailing slash, different capitals and a missing path are all refused: the ending is
  // compared exactly and not normalized.
  for (const char* endpoint : {"https://x.openai.azure.com/openai/v1/",
                               "https://x.openai.azure.com/OpenAI/v1", "https://x.example"}) {
    try {
      AzureOpenAILMInvoker::create(endpoint, "d", std::string("k"));
      // Reached when create returns without throwing; the endpoint is added because the loop has
      // no trace of its own.
      ADD_FAILURE() << endpoint;
    } catch (const morv_inference::exceptions::ProviderInvalidArgsError& error) {
      EXPECT_EQ(error.class_name(), "AzureOpenAILMInvoker");
      EXPECT_NE(std::string(error.what())
                    .find("The Azure OpenAI endpoint must end with '/openai/v1'. Received: '" +
                          std::string(endpoint) + "'."),
                std::string::npos);
    }
  }
}

TEST(AzureOpenAILMInvoker, ConstructedClientArgumentsWinOverModelKwargs) {
  ProviderServer server("/openai/v1");
  server.json("POST", "/responses", "openai/responses/text.json");
  // Three of these four arguments are overridden: the timeout of 99 becomes 30.0, the base URL
  // becomes the server's and 5 retries become 0. The headers are not set by the invoker itself and
  // pass through. The replaced values keep the places the caller's keys had.
  auto invoker =
      AzureOpenAILMInvoker::create(server.base_url(), "my-deployment", std::string("az-key"),
                                   {{"timeout", 99},
                                    {"base_url", "http://elsewhere"},
                                    {"max_retries", 5},
                                    {"default_headers", {{"X-Ms", "1"}}}});
  EXPECT_EQ(invoker->client_kwargs().dump(),
            R"({"timeout":30.0,"base_url":")" + server.base_url() +
                R"(","max_retries":0,"default_headers":{"X-Ms":"1"}})");
  morv_test::run(invoker->invoke(hi()));
  auto request = server.last_request();
  // Being recorded here at all shows that the call did not go to the base URL from the keyword
  // arguments.
  EXPECT_EQ(request.path, "/openai/v1/responses");
  EXPECT_EQ(request.header("Authorization"), "Bearer az-key");
  EXPECT_EQ(request.header("X-Ms"), "1");
}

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
  // The deployment name travels as the model, and the body otherwise has the same form as one for
  // OpenAI.
  EXPECT_EQ(
      server.last_request().body,
      R"({"model":"my-deployment","input":[{"role":"user","content":[{"type":"input_text","text":"Hi"}]}],"stream":false})");
  EXPECT_THROW(morv_inference::lm_invoker::AzureOpenAILMInvoker::create(
                   "https://x.example/openai/v1/", "d", std::string("k")),
               morv_inference::exceptions::ProviderInvalidArgsError);
}

}  // namespace

namespace {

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
  // Without a model name there is nothing to build, and this is reported as a TypeError, like a
  // wrong argument name.
  EXPECT_THROW(OpenAILMInvoker::from_kwargs(morv_core::Kwargs{}), morv_core::TypeError);
}

// Misspelt or foreign argument names fail the build instead of building an
// invoker that silently lacks them.
TEST(BuildLMInvoker, OpenAIAndAzureRowsRejectUnknownNames) {
  // The misspelling is deliberate and stands in the configuration below as well; correcting it in
  // one place alone would break the comparison. The wording follows Python's message for an
  // unexpected keyword argument.
  const std::pair<std::string, std::string> cases[] = {
      {"openai/gpt-5-nano",
       "OpenAILMInvoker.__init__() got an unexpected keyword argument "
       "'defualt_hyperparameters'"},
      {"azure-openai/https://x.openai.azure.com/openai/v1:dep",
       "AzureOpenAILMInvoker.__init__() got an unexpected keyword argument "
       "'defualt_hyperparameters'"},
  };
  for (const auto& [model_id, message] : cases) {
    SCOPED_TRACE(model_id);
    morv_core::Kwargs config{{"defualt_hyperparameters", Json{{"temperature", 0}}}};
    // Asks for TypeError explicitly, so the comparison covers the kind of error as well as its
    // text.
    EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] {
                morv_inference::lm_invoker::build_lm_invoker(model_id, Json("sk-x"), config);
              }),
              message);
  }
  // Azure takes no deprecated OpenAI-only argument.
  morv_core::Kwargs azure{{"image_generation", true}};
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker(
                   "azure-openai/https://x.openai.azure.com/openai/v1:dep", Json("sk-x"), azure),
               morv_core::TypeError);
}

// The caller's HTTP client given in the model keyword arguments carries
// every call (one pooled connection for two calls) and is left open.
TEST(OpenAILMInvoker, ModelKwargsHttpClientCarriesTheCalls) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  auto http_client = std::make_shared<platform::http::HttpClient>();
  morv_core::Kwargs model_kwargs;
  // A live client is no JSON value and has to be stored as an object, while the headers beside it
  // are plain JSON. For the same reason the whole set is handed on with set_object below.
  model_kwargs.set_object("http_client", http_client);
  model_kwargs.set("default_headers", Json{{"X-Team", "search"}});
  morv_core::Kwargs kwargs{
      {"model_name", "gpt-5-nano"}, {"api_key", "sk-kw"}, {"base_url", server.base_url()}};
  kwargs.set_object("model_kwargs", model_kwargs);
  auto invoker = OpenAILMInvoker::from_kwargs(kwargs);
  // The calls are awaited in turn within one run, so the second can take up the connection the
  // first has finished with. Two calls at the same time would need a connection each.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await invoker->invoke(hi());
    co_await invoker->invoke(hi());
  }());
  // No client configuration is given, and the default opens a client per call, as
  // EphemeralClientPerCallIsClosedOnEveryPath checks. A single accepted connection therefore shows
  // that the caller's client was used.
  EXPECT_EQ(server.http().accept_count(), 1u);
  EXPECT_EQ(server.last_request().header("X-Team"), "search");
  EXPECT_FALSE(http_client->is_closed());
  // The caller owns the client and so closes it; the invoker did not.
  http_client->close();

  OpenAIInvokerArgs args = args_for(server);
  // A value of the wrong kind is refused when the invoker is created, not at the first call.
  args.model_kwargs = Json{{"http_client", "not a client"}};
  EXPECT_THROW(OpenAILMInvoker::create("gpt-5-nano", std::move(args)), morv_core::TypeError);
}

// The deprecated switches still work, each with its warning, and
// `set_data_stores` replaces every data-store tool or changes nothing.
TEST(OpenAILMInvoker, DeprecatedImageGenerationAndDataStores) {
  using morv_inference::schema::AttachmentStore;
  using morv_inference::schema::NativeTool;
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  OpenAIInvokerArgs args = args_for(server);
  args.image_generation = true;
  args.data_stores = {AttachmentStore::create("vs_1", "openai")};
  // Opened before create, because both warnings are logged during construction.
  morv_core::LogCapture logs;
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", std::move(args));
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "`image_generation` parameter is deprecated"),
            1u);
  // Stores given as an argument raise the warning of the set_data_stores method too, though the
  // test has not called it yet.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kWarning, "`set_data_stores` method are deprecated"),
            1u);
  morv_test::run(invoker->invoke(hi()));
  EXPECT_EQ(Json::parse(server.body(0))["tools"].dump(),
            R"([{"type":"image_generation"},{"type":"file_search","vector_store_ids":["vs_1"]}])");

  // Reconfiguring adds no second image-generation tool.
  invoker->set_tools(std::vector<morv_inference::schema::LMTool>{
      NativeTool::data_store({AttachmentStore::create("vs_tool", "openai")})});
  // The store that came in through set_tools is replaced as well: vs_tool goes and vs_2 takes its
  // place, while the image tool stays in front.
  invoker->set_data_stores({AttachmentStore::create("vs_2", "openai")});
  // Reads the prepared configuration directly, so the change can be checked without another
  // request.
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker)["tools"].dump(),
            R"([{"type":"image_generation"},{"type":"file_search","vector_store_ids":["vs_2"]}])");

  // Kept to show that the refused change below leaves nothing half done: the provider has to be
  // checked before the old stores are dropped.
  const Json before = InvokerPeer::builtin_config(*invoker);
  EXPECT_EQ(morv_test::value_error_of<morv_core::ValueError>(
                [&] { invoker->set_data_stores({AttachmentStore::create("store", "google")}); }),
            "`OpenAILMInvoker` only supports data stores with provider type `openai`.");
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), before);
  EXPECT_EQ(invoker->data_stores().at(0).id, "vs_2");
  // One tool for image generation and one for the data store; the failed call added none.
  EXPECT_EQ(invoker->native_tools().size(), 2u);

  // An empty list is a valid value: it removes the file-search tool altogether instead of leaving
  // one without stores.
  invoker->set_data_stores({});
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker)["tools"].dump(),
            R"([{"type":"image_generation"}])");
}

}  // namespace

namespace {

// The model id and a text credential are all a caller gives the builder; the
// key reaches the provider and the right class answers.
TEST(BuildLMInvoker, BuildsOpenAIAndAzureInvokersFromModelIds) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  auto invoker = morv_inference::lm_invoker::build_lm_invoker(
      "openai/" + server.base_url() + ":gpt-5-nano", Json("sk-built"));
  EXPECT_EQ(invoker->class_name(), "OpenAILMInvoker");
  auto output = morv_test::run(invoker->invoke(morv_inference::schema::LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-built");

  // Azure gets a server of its own because its endpoint must end in /openai/v1.
  ProviderServer azure("/openai/v1");
  azure.json("POST", "/responses", "openai/responses/text.json");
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

namespace {

// The three ways an invoker holds its client, for both invokers that share
// the lifecycle. Connections are counted on the loopback server: a client
// opens one connection and reuses it, and closing a client ends it.
class ClientModes : public ::testing::TestWithParam<std::string> {
 protected:
  // The parameter is one of the two strings given to INSTANTIATE_TEST_SUITE_P below; one that is
  // not "azure" is treated as OpenAI.
  bool azure() const { return GetParam() == "azure"; }
  // The path the server's base URL ends with. Azure checks its ending on creation, so the server
  // has to be made with this prefix before build is called.
  std::string prefix() const { return azure() ? "/openai/v1" : "/v1"; }

  // Lets the same test body run for both invokers: an Azure one is returned through the OpenAI
  // pointer. The defaults give a usable key, and SharedClientBelongsToTheClientManager passes
  // another one to change the identity.
  std::shared_ptr<OpenAILMInvoker> build(const ProviderServer& server,
                                         std::shared_ptr<const ClientConfig> config,
                                         std::string key = "sk-test") const {
    LMInvokerOptions options;
    // A null configuration leaves the options at their default, which is the ephemeral mode.
    if (config)
      options.client_config = std::move(config);
    if (azure()) {
      return AzureOpenAILMInvoker::create(server.base_url(), "my-deployment", std::move(key), {},
                                          std::move(options));
    }
    OpenAIInvokerArgs args;
    args.api_key = std::move(key);
    args.base_url = server.base_url();
    return OpenAILMInvoker::create("gpt-5-nano", std::move(args), std::move(options));
  }
};

TEST_P(ClientModes, EphemeralClientPerCallIsClosedOnEveryPath) {
  ProviderServer server(prefix());
  // Served in this order to the calls listed below: a whole answer, a 429, a stream that breaks
  // off and a complete stream. The token count has its own path and stands outside the sequence.
  server.json("POST", "/responses", "openai/responses/text.json");
  server.error("POST", "/responses", 429, "openai/errors/rate_limit.json");
  server.sse("POST", "/responses", "openai/streams/cut.sse");
  server.sse("POST", "/responses", "openai/streams/text.sse");
  server.json("POST", "/responses/input_tokens", "openai/responses/input_tokens.json");
  auto invoker = build(server, nullptr);
  // With no client kept between calls there is none to hand out, so the accessor raises instead of
  // making one that nobody would close.
  EXPECT_EQ(morv_test::value_error_of<morv_core::RuntimeError>([&] { invoker->client(); }),
            "client is not available in ephemeral mode; no client is retained between calls.");
  const std::string hello = "Hello! How can I help you today?";
  // The calls must stay in the order of the answers registered above, because it is the server's
  // next answer that decides whether a call fails. The two failing ones matter most here: their
  // clients have to be closed although no result is returned.
  morv_test::expect_a_client_per_call(
      server.http(),
      {morv_test::answering_call(*invoker, hello),
       morv_test::failing_call<morv_inference::exceptions::ProviderRateLimitError>(*invoker),
       morv_test::failing_call<morv_inference::exceptions::BaseInvokerError>(*invoker,
                                                                             /*streamed=*/true),
       morv_test::answering_call(*invoker, hello, /*streamed=*/true),
       [&]() -> boost::asio::awaitable<void> {
         const std::int64_t tokens = co_await invoker->count_input_tokens(hi());
         EXPECT_EQ(tokens, 42);
         // Nothing is retained, so there is nothing to release.
         co_await invoker->release_resources();
       }});
  // Four calls to /responses and one count; releasing resources sends nothing.
  EXPECT_EQ(server.request_count(), 5u);
}

TEST_P(ClientModes, PersistentClientIsReusedAndClosedOnceByRelease) {
  ProviderServer server(prefix());
  // The 429 stands between two good answers, so the kept client is used again after a failure.
  server.json("POST", "/responses", "openai/responses/text.json");
  server.error("POST", "/responses", 429, "openai/errors/rate_limit.json");
  server.json("POST", "/responses", "openai/responses/text.json");
  auto invoker = build(server, ClientConfig::create(ClientLifecycle::kPersistent));
  // A failed call keeps the client and its connection.
  morv_test::expect_one_kept_client(
      *invoker, &server.http(),
      morv_test::failing_call<morv_inference::exceptions::ProviderRateLimitError>(*invoker));
  // Three answers are registered for four requests, so the last one is served twice.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_P(ClientModes, SharedClientBelongsToTheClientManager) {
  ProviderServer server(prefix());
  server.json("POST", "/responses", "openai/responses/text.json");
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  // Both invokers are given this one configuration, and it is the manager in it that lets them
  // share a client.
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = build(server, config);
  auto second = build(server, config);
  auto tracked = manager->tracked_clients();
  // One entry for two invokers, and before a call has been made: a persistent client is created
  // with its invoker, and the second invoker finds the first one's. The count must be right before
  // the entry is read.
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].provider, azure() ? "azure-openai" : "openai");
  // The key tells identities apart without being kept as text.
  EXPECT_EQ(tracked[0].identity.dump().find("sk-test"), std::string::npos);
  // The configuration is already bound to a client made with the first key. Handing that client to
  // an invoker with another key would send its calls under the wrong credentials, so the build is
  // refused.
  EXPECT_THROW(build(server, config, "sk-other"), morv_core::ValueError);
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
  // The three requests are all answered by the one registration above.
  EXPECT_EQ(server.request_count(), 3u);
}

// The parameter doubles as the end of the test's name, as in
// ClientModes.SharedClientBelongsToTheClientManager/azure. GoogleTest allows letters, digits and
// underscores there, so a value such as "azure-openai" would not do.
INSTANTIATE_TEST_SUITE_P(OpenAIAndAzure, ClientModes, ::testing::Values("openai", "azure"),
                         [](const auto& info) { return info.param; });

// A persistent client is built with the invoker, so its errors surface there;
// an ephemeral one meets them at the first call.
TEST(OpenAILMInvoker, PersistentClientErrorsSurfaceAtConstruction) {
  // Stays in force to the end of the test, so neither the persistent nor the ephemeral invoker can
  // find a key.
  ScopedEnv unset("OPENAI_API_KEY", nullptr);
  LMInvokerOptions options;
  options.client_config = ClientConfig::create(ClientLifecycle::kPersistent);
  EXPECT_EQ(
      morv_test::raised([&] { OpenAILMInvoker::create("gpt-5-nano", {}, std::move(options)); }),
      "openai.OpenAIError");
  // Creation succeeds without a key, since no client is made yet. The same lack then comes out of
  // invoke as an error of the invoker, not as the client's own error seen above.
  auto ephemeral = OpenAILMInvoker::create("gpt-5-nano");
  EXPECT_THROW(morv_test::run(ephemeral->invoke(hi())),
               morv_inference::exceptions::BaseInvokerError);
}

// Without a key anywhere the call names the variable to set and sends
// nothing; an empty key is a choice (a server that needs none) and sends no
// Authorization, whatever the environment holds.
TEST(OpenAILMInvoker, AMissingKeyIsToldByItsVariableAndAnEmptyOneSendsNone) {
  ProviderServer server;
  server.json("POST", "/responses", "openai/responses/text.json");
  {
    ScopedEnv unset("OPENAI_API_KEY", nullptr);
    // The key is left unset, which is not the same as the empty string used further down.
    OpenAIInvokerArgs args;
    args.base_url = server.base_url();
    auto invoker = OpenAILMInvoker::create("gpt-5-nano", args);
    // The message is prefixed with the class name, which the Azure check at creation does not do.
    EXPECT_EQ(
        morv_test::run(morv_test::awaited_error_of<morv_inference::exceptions::InvokerRuntimeError>(
            invoker->invoke(hi()))),
        "[OpenAILMInvoker] If `api_key` is not provided, the `OPENAI_API_KEY` environment "
        "variable must be set.");
    // The failure comes before a connection is used, so the server must have seen nothing.
    EXPECT_EQ(server.request_count(), 0u);
  }
  // Gives the environment a usable key, so that the missing header below can be due to nothing but
  // the empty argument.
  ScopedEnv from_env("OPENAI_API_KEY", "sk-from-env");
  OpenAIInvokerArgs args = args_for(server);
  args.api_key = "";
  auto invoker = OpenAILMInvoker::create("gpt-5-nano", args);
  EXPECT_EQ(morv_test::run(invoker->invoke(hi())).text(), "Hello! How can I help you today?");
  // The header lookup yields an empty result for a field that was not sent, which is not the same
  // as one sent without a value.
  EXPECT_FALSE(server.last_request().header("Authorization"));
}

// Valid schema shapes that the strict rewrite must carry through: the request
// goes out with each property of the top level and of each definition
// required, and everything deeper unchanged.
TEST(OpenAILMInvoker, StructuredOutputRequestCarriesEveryValidSchemaShape) {
  // `schema` is what the caller gives and `sent` the exact text expected in the request, so the
  // order of keys is checked along with their values.
  struct Case {
    const char* name;
    Json schema;
    std::string sent;
  };
  // In the properties of the top level and of a definition, defaults are dropped and null is taken
  // out of anyOf. A single remaining choice replaces the anyOf: integer or null becomes integer.
  // With two left it stays: string, integer or null becomes anyOf of string and integer. Such a
  // property is still listed as required. Deeper levels are left alone, so r inside shape keeps
  // its null, and the objects inside shape and rows gain neither required nor
  // additionalProperties. Boolean schemas pass through as they are.
  const std::vector<Case> cases = {
      {"boolean subschemas",
       Json::parse(R"({"title":"Flags","type":"object","properties":{"a":true,"b":false,)"
                   R"("c":{"type":"string","default":"x"}}})"),
       R"({"title":"Flags","type":"object","properties":{"a":true,"b":false,"c":{"type":"string"}},)"
       R"("required":["a","b","c"],"additionalProperties":false})"},
      {"definitions",
       Json::parse(
           R"({"title":"Team","type":"object","properties":{"lead":{"$ref":"#/$defs/Person"}},)"
           R"("$defs":{"Person":{"type":"object","properties":{"name":{"type":"string"},)"
           R"("age":{"anyOf":[{"type":"integer"},{"type":"null"}],"default":null}}},"Any":true}})"),
       R"({"title":"Team","type":"object","properties":{"lead":{"$ref":"#/$defs/Person"}},)"
       R"("$defs":{"Person":{"type":"object","properties":{"name":{"type":"string"},"age":{"type":"integer"}},)"
       R"("required":["name","age"],"additionalProperties":false},"Any":true},)"
       R"("required":["lead"],"additionalProperties":false})"},
      {"nested anyOf",
       Json::parse(
           R"({"title":"Shape","type":"object","properties":{)"
           R"("shape":{"anyOf":[{"type":"object","properties":{"r":{"anyOf":[{"type":"number"},{"type":"null"}]}}},{"type":"null"}]},)"
           R"("id":{"anyOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]}}})"),
       R"({"title":"Shape","type":"object","properties":{)"
       R"("shape":{"type":"object","properties":{"r":{"anyOf":[{"type":"number"},{"type":"null"}]}}},)"
       R"("id":{"anyOf":[{"type":"string"},{"type":"integer"}]}},)"
       R"("required":["shape","id"],"additionalProperties":false})"},
      {"arrays of objects",
       Json::parse(R"({"title":"Rows","type":"object","properties":{"rows":{"type":"array",)"
                   R"("items":{"type":"object","properties":{"x":{"type":"string"}}}}}})"),
       R"({"title":"Rows","type":"object","properties":{"rows":{"type":"array",)"
       R"("items":{"type":"object","properties":{"x":{"type":"string"}}}}},)"
       R"("required":["rows"],"additionalProperties":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server per case, so the last request belongs to the schema under test.
    ProviderServer server;
    // The same answer is given whatever the schema, so the name and age checked below do not
    // follow from it; the output check shows that the text was parsed as JSON.
    server.json("POST", "/responses", "openai/responses/structured.json");
    LMInvokerOptions options;
    options.response_schema = morv_inference::schema::ResponseSchema(c.schema);
    OpenAIInvokerArgs args;
    args.api_key = "sk-test";
    args.base_url = server.base_url();
    auto invoker = OpenAILMInvoker::create("gpt-5-nano", std::move(args), std::move(options));
    auto output = morv_test::run(invoker->invoke(hi()));
    EXPECT_EQ(std::get<Json>(*output.structured_output()), (Json{{"name", "Alice"}, {"age", 30}}));
    const Json format = server.last_request().json()["text"]["format"];
    // The schema's title serves as the name of the format, for example Flags, and also stays
    // inside the schema itself.
    EXPECT_EQ(format["name"], c.schema["title"]);
    EXPECT_EQ(format["strict"], true);
    // Compared as text: required and additionalProperties must come after the keys the caller
    // gave, in that order.
    EXPECT_EQ(format["schema"].dump(), c.sent);
  }
}

}  // namespace
