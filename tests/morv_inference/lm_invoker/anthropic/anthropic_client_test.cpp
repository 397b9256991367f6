/*
 * Drives the Anthropic invoker against a local server and checks how long its client lives, what
 * it sends and how failures reach the caller. A test queues replies by method and path, makes the
 * call and then inspects the recorded request, the result or the error. Several replies queued for
 * one path are used up in order, so the order of registration has to match the order of the calls.
 * Where a call must fail before anything goes out, the request count is expected to stay at zero.
 */
#include <gtest/gtest.h>

#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/anthropic/client.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/client_lifecycle.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"

namespace {

using namespace anthropic_test;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_inference::schema::Message;
using morv_test::ProviderServer;
using morv_test::with_client_config;

LMInput hi() {
  return LMInput(std::string("Hi"));
}

// Takes the four ways a call can go: a plain answer, a raised error, a stream and a token count.
// The client made for a call has to be closed after each, the failing one included.
TEST(AnthropicClientLifecycle, EphemeralClientPerCallIsClosedOnEveryPath) {
  ProviderServer server("");
  // These three replies share one path and are consumed in this order, matching the answering,
  // failing and streamed calls below. Reordering either list would give a call the wrong reply.
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  server.error("POST", "/v1/messages", 429, "anthropic/errors/rate_limit.json");
  server.sse("POST", "/v1/messages", "anthropic/streams/text_tool_use.sse");
  server.json("POST", "/v1/messages/count_tokens", "anthropic/messages/count_tokens.json");
  auto invoker = invoker_for(server);
  morv_test::expect_a_client_per_call(
      server.http(),
      {morv_test::answering_call(*invoker),
       morv_test::failing_call<morv_inference::exceptions::ProviderRateLimitError>(*invoker),
       morv_test::answering_call(*invoker, "Let me check.", /*streamed=*/true),
       [&]() -> boost::asio::awaitable<void> {
         EXPECT_EQ(co_await invoker->count_input_tokens(hi()), 2095);
       }});
  // Checked after the calls have run: even then no client is left to hand out, and asking for one
  // raises instead of creating it.
  EXPECT_EQ(morv_test::value_error_of<morv_core::RuntimeError>([&] { invoker->client(); }),
            "client is not available in ephemeral mode; no client is retained between calls.");
}

// The lifecycle must be asked for explicitly. Without this configuration the invoker is ephemeral,
// as the preceding test shows.
TEST(AnthropicClientLifecycle, PersistentKeepsOneClientUntilReleased) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto invoker =
      invoker_for(server, with_client_config(ClientConfig::create(ClientLifecycle::kPersistent)));
  morv_test::expect_one_kept_client(*invoker, &server.http());
}

TEST(AnthropicClientLifecycle, SharedClientBelongsToItsManager) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  // One configuration object, carrying the manager, goes to both invokers. That is what lets them
  // end up with the same client although they are created separately.
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_for(server, with_client_config(config));
  auto second = invoker_for(server, with_client_config(config));
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
}

// Counting takes the invoker's default configuration as a call does (its
// cache control here), less the output limit.
TEST(AnthropicInvokerCalls, CountTokensSendsTheRequestWithoutMaxTokens) {
  // Only the counting path has a reply, so a request sent to the ordinary messages path would not
  // be answered with the expected count.
  ProviderServer server("");
  server.json("POST", "/v1/messages/count_tokens", "anthropic/messages/count_tokens.json");
  auto invoker = invoker_for(server);
  std::vector<Message> messages = {Message::system("Be brief."), Message::user("Hi")};
  EXPECT_EQ(morv_test::run(invoker->count_input_tokens(LMInput(messages))), 2095);
  auto request = server.last_request();
  // The beta feature travels in the query string and in a header. The body must therefore not
  // repeat it as a `betas` field, which is checked below.
  EXPECT_EQ(request.target, "/v1/messages/count_tokens?beta=true");
  EXPECT_EQ(request.header("anthropic-beta"), "files-api-2025-04-14");
  Json body = Json::parse(request.body);
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  // The system message is lifted out of the list into its own field, so of the two messages given
  // only the user's remains in `messages`.
  EXPECT_EQ(body["system"], "Be brief.");
  EXPECT_EQ(body["messages"].size(), 1u);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_FALSE(body.contains("betas"));
  EXPECT_EQ(body["cache_control"], Json({{"type", "ephemeral"}}));
}

// Both limits come from a GET on the models endpoint with the invoker's model id in the path, so
// the lookup costs no message call.
TEST(AnthropicInvokerCalls, ContextWindowComesFromTheModelsEndpoint) {
  ProviderServer server("");
  server.json("GET", "/v1/models/claude-sonnet-4-6", "anthropic/models/claude-sonnet-4-6.json");
  auto invoker = invoker_for(server);
  auto window = morv_test::run(invoker->get_context_window());
  EXPECT_EQ(window.max_input_tokens, 1000000);
  EXPECT_EQ(window.max_output_tokens, 64000);
}

// Each case has its own server and invoker, so a reply left unused by one case cannot answer the
// next. The same exception classes are expected whether the failure is a status code or part of a
// stream.
TEST(AnthropicInvokerCalls, RateLimitAndOverloadAreTranslated) {
  namespace exceptions = morv_inference::exceptions;
  {
    ProviderServer server("");
    server.error("POST", "/v1/messages", 429, "anthropic/errors/rate_limit.json");
    auto invoker = invoker_for(server);
    EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")))),
                 exceptions::ProviderRateLimitError);
  }
  {
    ProviderServer server("");
    // 529 is Anthropic's own status for an overloaded service, not a standard HTTP code, so it
    // needs a mapping separate from the generic server errors.
    server.error("POST", "/v1/messages", 529, "anthropic/errors/overloaded.json");
    auto invoker = invoker_for(server);
    EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")))),
                 exceptions::ProviderOverloadedError);
  }
  {
    // The same failure arriving inside a stream.
    ProviderServer server("");
    // A stream that has begun can no longer report failure through its status, so the error class
    // has to be derived from the error event in the body.
    server.sse("POST", "/v1/messages", "anthropic/streams/overloaded_mid_stream.sse");
    auto invoker = invoker_for(server);
    // Passing an emitter is what makes the invoker stream. Without it the call would expect a
    // single JSON answer.
    auto collector = std::make_shared<morv_core::CollectingEventHandler>();
    EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")), std::nullopt,
                                                morv_core::EventEmitter({collector}))),
                 exceptions::ProviderOverloadedError);
  }
}

TEST(AnthropicInvokerCalls, ConfigurationNamingModelOrMessagesIsRefused) {
  ProviderServer server("");
  // A good answer is queued on purpose: if the override were let through, the call would succeed
  // and the test would fail. The zero count at the end shows the refusal comes before sending.
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto invoker = invoker_for(server);
  EXPECT_ANY_THROW(
      morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"model", "other"}})));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace

namespace {

TEST(AnthropicInvokerCalls, MissingKeyIsToldByItsVariable) {
  const char* saved = std::getenv("ANTHROPIC_API_KEY");
  // Copied at once, because the pointer from `getenv` may no longer be valid after the environment
  // is changed.
  const std::string kept = saved ? saved : "";
  ::unsetenv("ANTHROPIC_API_KEY");
  ProviderServer server("");
  morv_core::Kwargs config;
  config.set("model_kwargs", Json{{"base_url", server.base_url()}});
  std::string message;
  try {
    // The null credentials give the builder no key, and with the variable unset it refuses at
    // build time, before an invoker exists.
    morv_inference::lm_invoker::build_lm_invoker("anthropic/claude-sonnet-4-6", Json(), config);
  } catch (const morv_core::ValueError& error) {
    message = error.what();
  }
  // Built directly, the invoker leaves the key to the call, which names the
  // variable before anything is sent.
  AnthropicInvokerArgs args;
  args.model_kwargs = {{"base_url", server.base_url()}};
  auto invoker = AnthropicLMInvoker::create(kModel, std::move(args));
  // The call has to run while the variable is still unset. Its message is only stored here and is
  // compared once the environment is back.
  const std::string at_call =
      morv_test::run(morv_test::awaited_error_of<morv_inference::exceptions::InvokerRuntimeError>(
          invoker->invoke(LMInput(std::string("Hi")))));
  // Restored before the expectations, and only if it was set at the start, so a variable that was
  // absent stays absent for later tests.
  if (saved) {
    ::setenv("ANTHROPIC_API_KEY", kept.c_str(), 1);
  }
  EXPECT_EQ(message,
            "If `api_key` is not provided, the `ANTHROPIC_API_KEY` environment variable must be "
            "set.");
  // The wording is the same as at build time, but the error now comes out of a call as the invoker
  // family's runtime error, which puts the invoker's class name in front.
  EXPECT_EQ(at_call,
            "[AnthropicLMInvoker] If `api_key` is not provided, the `ANTHROPIC_API_KEY` "
            "environment variable must be set.");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
