#include <gtest/gtest.h>

#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/aws/bedrock_runtime.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/client_lifecycle.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace bedrock_test;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_test::BedrockServer;
using morv_test::connections;
using morv_test::Reply;
using morv_test::with_client_config;

Reply answer() {
  return Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json"));
}

TEST(BedrockClientLifecycle, EphemeralClientPerCallIsClosedOnEveryPath) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  server.converse(
      kModel, Reply::json({{"message", "Too many requests, please wait before trying again."}}, 429)
                  .header("x-amzn-ErrorType", "ThrottlingException:http://internal/"));
  server.converse(kModel, answer());
  server.converse_stream(kModel, BedrockServer::event_stream(morv_test::read_chunks(
                                     "bedrock/issue-13927-request-metadata.chunks.txt")));
  auto invoker = invoker_for(server);
  auto& http = server.http();
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  const morv_core::EventEmitter emitter({collector});
  // One io_context for every call, so each close seen below is the invoker's.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await invoker->invoke(LMInput(std::string("one")));
    EXPECT_EQ(http.accept_count(), 1u);
    EXPECT_TRUE(http.wait_for_closed(1));

    EXPECT_NE(
        co_await morv_test::awaited_error_of<morv_inference::exceptions::ProviderRateLimitError>(
            invoker->invoke(LMInput(std::string("two")))),
        "<no error>");
    EXPECT_EQ(http.accept_count(), 2u);
    EXPECT_TRUE(http.wait_for_closed(2));

    auto streamed = co_await invoker->invoke(LMInput(std::string("three")), std::nullopt, emitter);
    EXPECT_EQ(streamed.text(), "OK");
    EXPECT_EQ(http.accept_count(), 3u);
    EXPECT_TRUE(http.wait_for_closed(3));
  }());
  EXPECT_THROW(invoker->client(), morv_core::RuntimeError);
}

TEST(BedrockClientLifecycle, PersistentKeepsOneClientUntilReleased) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  auto invoker =
      invoker_for(server, with_client_config(ClientConfig::create(ClientLifecycle::kPersistent)));
  auto first = invoker->client();
  ASSERT_TRUE(first);
  auto& http = server.http();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await invoker->invoke(LMInput(std::string("one")));
    co_await invoker->invoke(LMInput(std::string("two")));
    EXPECT_EQ(invoker->client(), first);
    EXPECT_EQ(http.accept_count(), 1u);
    co_await invoker->release_resources();
    EXPECT_TRUE(first->is_closed());
    EXPECT_TRUE(http.wait_for_closed(1));
    co_await invoker->invoke(LMInput(std::string("three")));
  }());
  ASSERT_TRUE(invoker->client());
  EXPECT_NE(invoker->client(), first);
  EXPECT_EQ(connections(server), (std::vector<std::size_t>{1, 1, 2}));
}

TEST(BedrockClientLifecycle, SharedClientBelongsToItsManagerAndOnlyToTheSameCredentials) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_for(server, with_client_config(config));
  auto second = invoker_for(server, with_client_config(config));
  EXPECT_EQ(first->client(), second->client());
  // Another secret never gets the client that signs with the first one.
  auto args = args_for(server);
  args.secret_access_key = morv_core::SecretString("another-secret");
  EXPECT_EQ(morv_test::error_of(
                [&] { BedrockLMInvoker::create(kModel, args, with_client_config(config)); }),
            "ClientConfig reused across invokers with different connection identity. Build one "
            "ClientConfig per distinct api_key/base_url.");

  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await first->invoke(LMInput(std::string("one")));
    co_await second->invoke(LMInput(std::string("two")));
  }());
  EXPECT_EQ(connections(server), (std::vector<std::size_t>{1, 1}));
  morv_test::run(first->release_resources());
  EXPECT_FALSE(second->client()->is_closed());
  morv_test::run(manager->release_resources());
  EXPECT_TRUE(second->client()->is_closed());
}

TEST(BedrockClientLifecycle, MissingCredentialsSurfaceOnTheCallAsAnAuthErrorInEveryMode) {
  const morv_test::ScopedEnv no_key("AWS_ACCESS_KEY_ID", nullptr);
  const morv_test::ScopedEnv no_secret("AWS_SECRET_ACCESS_KEY", nullptr);
  const morv_test::ScopedEnv no_token("AWS_SESSION_TOKEN", nullptr);
  struct Case {
    const char* name;
    std::shared_ptr<const ClientConfig> config;
  };
  const std::vector<Case> cases = {
      {"ephemeral", ClientConfig::create()},
      {"persistent", ClientConfig::create(ClientLifecycle::kPersistent)},
      {"shared",
       ClientConfig::create(ClientLifecycle::kPersistent, nullptr,
                            std::make_shared<morv_inference::client_management::ClientManager>())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BedrockServer server(test_credentials());
    server.converse(kModel, answer());
    BedrockInvokerArgs args;
    args.model_kwargs = {{"endpoint_url", server.endpoint_url()}};
    auto invoker = BedrockLMInvoker::create(kModel, args, with_client_config(c.config));
    // Twice: a failed build leaves nothing behind that a later call trips on.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(morv_test::value_error_of<morv_inference::exceptions::ProviderAuthError>(
                    [&] { morv_test::run(invoker->invoke(LMInput(std::string("Hi")))); }),
                "[BedrockLMInvoker] Authorization failed due to issue with API Key. Check your "
                "API key and try again.");
    }
    EXPECT_EQ(server.request_count(), 0u);
  }
}

}  // namespace
