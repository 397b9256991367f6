/*
 * Drives the LiteLLM invoker from two sides. A recording completion function, injected through the
 * arguments, shows the exact named list the invoker hands over; the default completion function,
 * used when none is injected, runs against a loopback server so that the HTTP request can be read
 * back. Log captures and environment overrides are set up before the invoker they concern, because
 * warnings are read straight after construction and keys come from the environment. The remaining
 * checks cover streaming, error classes, rejected input and the builder's splitting of model ids.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/litellm_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/support/client_lifecycle.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::LiteLLMArgs;
using morv_inference::lm_invoker::LiteLLMArguments;
using morv_inference::lm_invoker::LiteLLMCompletion;
using morv_inference::lm_invoker::LiteLLMLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_test::ProviderServer;

constexpr const char* kPath = "/chat/completions";

// A completion function that records its arguments and answers from a fixture.
struct Recorder {
  // Copies in call order, so a test can read the arguments after the coroutine that received them
  // has ended.
  std::vector<LiteLLMArguments> calls;
  int closes = 0;

  // The functions made here capture `this`, so the recorder must stay at its address and outlive
  // the calls made through them. Calling this twice gives two functions that share one pair of
  // counters.
  LiteLLMArgs args() {
    LiteLLMArgs made;
    // An awaitable runs nothing until it is awaited, so a call is recorded when the invoker awaits
    // the completion, not when it obtains it. Taking the arguments by value keeps them alive in
    // the coroutine frame until then.
    made.acompletion =
        [this](LiteLLMArguments arguments) -> boost::asio::awaitable<LiteLLMCompletion> {
      calls.push_back(arguments);
      LiteLLMCompletion completion;
      completion.response =
          Json::parse(morv_test::read_fixture("openai_chat_completions/selfhosted-no-usage.json"));
      // Counts how often the invoker releases a completion; a plain, unstreamed answer has to be
      // closed too.
      completion.close = [this]() -> boost::asio::awaitable<void> {
        ++closes;
        co_return;
      };
      co_return completion;
    };
    return made;
  }
};

// Keeps the order and any repeats, so comparing with a literal list checks the position of each
// argument as well as its presence.
std::vector<std::string> names_of(const LiteLLMArguments& arguments) {
  std::vector<std::string> names;
  for (const auto& [name, value] : arguments) {
    names.push_back(name);
  }
  return names;
}

TEST(LiteLLMInvoker, PassesItsArgumentsVerbatim) {
  Recorder recorder;
  LMInvokerOptions options;
  // The three parts of the setting travel differently: `enabled` is not passed on, `effort`
  // arrives as `reasoning_effort`, and the content of `kwargs` becomes top-level arguments.
  options.thinking =
      Json{{"enabled", true}, {"effort", "high"}, {"kwargs", {{"budget_tokens", 2048}}}};
  options.default_hyperparameters = Json{{"temperature", 0.2}};
  auto invoker = LiteLLMLMInvoker::create("openai/gpt-4o-mini", recorder.args(), options);
  // The id carries the `litellm/` prefix, while the name is the text given to create, provider
  // part included.
  EXPECT_EQ(invoker->model_id(), "litellm/openai/gpt-4o-mini");
  EXPECT_EQ(invoker->model_name(), "openai/gpt-4o-mini");

  LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hi there!");
  EXPECT_FALSE(output.token_usage.has_value());
  ASSERT_EQ(recorder.calls.size(), 1u);
  const LiteLLMArguments& call = recorder.calls[0];
  // The order is fixed: the three basics, then the thinking kwargs, then the effort, then the
  // default hyperparameters. The positional checks below rely on it, with `call[3]` being the
  // budget and `call[5]` the temperature.
  EXPECT_EQ(names_of(call),
            (std::vector<std::string>{"model", "messages", "stream", "budget_tokens",
                                      "reasoning_effort", "temperature"}));
  EXPECT_EQ(call[0].second, "openai/gpt-4o-mini");
  // Comparing the dumped text also pins the key order, and shows that a plain string is sent as a
  // list holding one text block.
  EXPECT_EQ(call[1].second.dump(), R"([{"role":"user","content":[{"type":"text","text":"Hi"}]}])");
  EXPECT_EQ(call[2].second, false);
  EXPECT_EQ(call[3].second, 2048);
  EXPECT_EQ(call[4].second, "high");
  EXPECT_EQ(call[5].second, 0.2);
  EXPECT_EQ(recorder.closes, 1);

  // A model text without a provider part is the completion function's to judge.
  Recorder bare;
  auto plain = LiteLLMLMInvoker::create("gpt-4o-mini", bare.args());
  morv_test::run(plain->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(bare.calls.at(0)[0].second, "gpt-4o-mini");
  // With no options given, nothing is added to the three basic arguments, not even as null.
  EXPECT_EQ(names_of(bare.calls.at(0)), (std::vector<std::string>{"model", "messages", "stream"}));
}

// A client config of whatever lifecycle is ignored with one warning, since the invoker has no
// client to manage. The second half checks that silence follows when none is given, and that
// unsupported attachments are refused early.
TEST(LiteLLMInvoker, OwnsNoClient) {
  for (auto config : {ClientConfig::create(), ClientConfig::create(ClientLifecycle::kPersistent),
                      ClientConfig::create(
                          ClientLifecycle::kPersistent, nullptr,
                          std::make_shared<morv_inference::client_management::ClientManager>())}) {
    // Must exist before create, which logs the warning. A fresh capture in each round lets the
    // whole message list be compared, so a repeated warning would fail too.
    morv_core::LogCapture capture;
    Recorder recorder;
    auto invoker = LiteLLMLMInvoker::create("openai/gpt-4o-mini", recorder.args(),
                                            morv_test::with_client_config(config));
    EXPECT_EQ(
        capture.messages(LogLevel::kWarning),
        (std::vector<std::string>{
            "client_config is not supported by 'LiteLLMLMInvoker', since it invokes the model "
            "via `litellm.acompletion` rather than through a managed client. Ignoring "
            "client_config."}));
    // Releasing before the first call and again after it must be harmless: the invoke in between
    // still reaches the recorder, which ends with one call.
    morv_test::run(invoker->release_resources());
    morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
    morv_test::run(invoker->release_resources());
    EXPECT_EQ(recorder.calls.size(), 1u);
  }
  morv_core::LogCapture quiet;
  Recorder recorder;
  LiteLLMLMInvoker::create("openai/gpt-4o-mini", recorder.args());
  EXPECT_TRUE(quiet.messages(LogLevel::kWarning).empty());

  // A PDF is an attachment this invoker does not take, so building the request throws a
  // ValueError.
  auto document = std::make_shared<morv_inference::schema::attachment::Attachment>(
      "%PDF-1.4", "paper.pdf", "application/pdf", "pdf");
  auto invoker = LiteLLMLMInvoker::create("openai/gpt-4o-mini", recorder.args());
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::vector<morv_inference::schema::Message>{
                   morv_inference::schema::Message::create(
                       morv_inference::schema::MessageRole::kUser, {document})}))),
               morv_core::ValueError);
  // Still empty because the attachment is refused before the completion function is called; the
  // create above does not call it either.
  EXPECT_TRUE(recorder.calls.empty());
}

TEST(LiteLLMInvoker, DefaultReachesTheProvidersCompatibleEndpoint) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  // A table provider: its key variable, the base URL from the arguments.
  morv_test::ScopedEnv groq("GROQ_API_KEY", "gsk-from-env");
  LMInvokerOptions options;
  // `api_base` steers the request and is left out of the body, while `top_k` is passed through.
  // The exact body below shows both.
  options.default_hyperparameters = Json{{"api_base", server.base_url()}, {"top_k", 20}};
  auto table = LiteLLMLMInvoker::create("groq/llama-3.1-8b-instant", {}, options);
  EXPECT_EQ(morv_test::run(table->invoke(LMInput(std::string("Hi")))).outputs.size(), 1u);
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer gsk-from-env");
  // The `groq/` prefix chose the endpoint's key and is gone from the model name; the
  // hyperparameter follows the standard fields.
  EXPECT_EQ(
      server.body(0),
      R"({"model":"llama-3.1-8b-instant","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false,"top_k":20})");

  // OpenAI itself, through the OpenAI client's own variables.
  morv_test::ScopedEnv base("OPENAI_BASE_URL", server.base_url().c_str());
  morv_test::ScopedEnv key("OPENAI_API_KEY", "sk-from-env");
  auto openai = LiteLLMLMInvoker::create("openai/gpt-4o-mini");
  morv_test::run(openai->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer sk-from-env");
  EXPECT_EQ(server.last_request().json()["model"], "gpt-4o-mini");
  // Two invokes were made, one through each invoker, and each opens a connection that must be
  // closed afterwards.
  EXPECT_TRUE(server.http().wait_for_closed(2));
}

TEST(LiteLLMInvoker, DefaultStreamsWithoutAskingForUsage) {
  ProviderServer server;
  server.sse("POST", kPath, "openai_chat_completions/selfhosted-no-usage.sse");
  LMInvokerOptions options;
  options.default_hyperparameters = Json{{"api_base", server.base_url()}};
  auto invoker = LiteLLMLMInvoker::create("hosted_vllm/qwen3-8b", {}, options);
  // Passing an emitter with a handler is what turns this invoke into a streamed one; the same call
  // without it would ask for a whole answer.
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi")), std::nullopt,
                                                   morv_core::EventEmitter({collector})));
  EXPECT_EQ(output.text(), "Hi there!");
  EXPECT_FALSE(output.token_usage.has_value());
  EXPECT_FALSE(server.last_request().json().contains("stream_options"));
  // No key is configured for this self-hosted provider, and the call goes out without the header
  // instead of failing.
  EXPECT_FALSE(server.last_request().header("authorization").has_value());
  // The client behind the chunks is closed once they are read.
  EXPECT_TRUE(server.http().wait_for_closed(1));
}

TEST(LiteLLMInvoker, DefaultErrorsCarryLiteLLMClassPaths) {
  ProviderServer server;
  server.error("POST", kPath, 429, "openai_chat_completions/openrouter-rate-limited.json");
  LMInvokerOptions options;
  // Here the key comes with the hyperparameters. It must end up in the authorization header and be
  // taken out of the body, as the two checks after the call show.
  options.default_hyperparameters = Json{{"api_base", server.base_url()}, {"api_key", "sk-x"}};
  auto limited = LiteLLMLMInvoker::create("openai/gpt-4o-mini", {}, options);
  EXPECT_THROW(morv_test::run(limited->invoke(LMInput(std::string("Hi")))),
               morv_inference::exceptions::ProviderRateLimitError);
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer sk-x");
  EXPECT_FALSE(server.last_request().json().contains("api_key"));

  // Creating an invoker for an unknown provider succeeds; the error appears on invoke, when the
  // provider part is looked up.
  auto unknown = LiteLLMLMInvoker::create("nowhere-ai/model");
  EXPECT_THROW(morv_test::run(unknown->invoke(LMInput(std::string("Hi")))),
               morv_inference::exceptions::ProviderInvalidArgsError);
  morv_test::ScopedEnv unset("TOGETHER_API_KEY", nullptr);
  auto keyless = LiteLLMLMInvoker::create("together_ai/llama");
  EXPECT_THROW(morv_test::run(keyless->invoke(LMInput(std::string("Hi")))),
               morv_inference::exceptions::ProviderAuthError);
  // One request in total: the 429 was not retried, and the unknown provider and the missing key
  // both failed before anything was sent.
  EXPECT_EQ(server.request_count(), 1u);
}

// The builder cuts at the first slash, so `litellm/openai/gpt-4o-mini` selects this invoker and
// leaves `openai/gpt-4o-mini` as the model name. An `api_key` among the extra arguments is refused
// with a TypeError.
TEST(LiteLLMInvoker, BuilderGivesTheModelId) {
  auto built = morv_inference::lm_invoker::build_lm_invoker("litellm/openai/gpt-4o-mini");
  EXPECT_EQ(built->class_name(), "LiteLLMLMInvoker");
  EXPECT_EQ(built->model_name(), "openai/gpt-4o-mini");
  morv_core::Kwargs unknown;
  unknown.set("api_key", "sk");
  EXPECT_THROW(
      morv_inference::lm_invoker::build_lm_invoker("litellm/openai/gpt-4o-mini", Json(), unknown),
      morv_core::TypeError);
}

}  // namespace
