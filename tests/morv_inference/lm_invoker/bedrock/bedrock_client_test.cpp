/*
 * Checks who owns the Bedrock client and how long it lives, for the three ways a ClientConfig can
 * set this up: a client for each call, one kept by the invoker, and one shared through a
 * ClientManager. Each test registers replies on a local BedrockServer, builds invokers that point
 * at it, and leaves the counting of clients to the shared lifecycle helpers. Replies have to be
 * registered before the call that uses them. The last test takes the credentials away and expects
 * the same error in all three modes.
 */
#include <gtest/gtest.h>

#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/aws/bedrock_runtime.hpp"
#include "tests/morv_inference/lm_invoker/bedrock/bedrock_support.hpp"
#include "tests/support/client_lifecycle.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace bedrock_test;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_test::BedrockServer;
using morv_test::Reply;
using morv_test::with_client_config;

Reply answer() {
  return Reply::json(fixture_json("amazon-bedrock-issue-11035-without-thinking.json"));
}

LMInput hi() {
  return LMInput(std::string("Hi"));
}

// Covers a call that succeeds, one that fails with a rate limit and one that streams, since each
// leaves the client by a different path.
TEST(BedrockClientLifecycle, EphemeralClientPerCallIsClosedOnEveryPath) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  server.converse(
      kModel, Reply::json({{"message", "Too many requests, please wait before trying again."}}, 429)
                  .header("x-amzn-ErrorType", "ThrottlingException:http://internal/"));
  server.converse_stream(kModel, BedrockServer::event_stream(morv_test::read_chunks(
                                     "bedrock/issue-13927-request-metadata.chunks.txt")));
  auto invoker = invoker_for(server);
  // The calls stand in the order of the replies registered above: the plain answer, the 429, then
  // the event stream. Reordering one list without the other pairs a call with the wrong reply.
  morv_test::expect_a_client_per_call(
      server.http(),
      {morv_test::answering_call(*invoker),
       morv_test::failing_call<morv_inference::exceptions::ProviderRateLimitError>(*invoker),
       morv_test::answering_call(*invoker, "OK", /*streamed=*/true)});
  // No client outlives its call in this mode, so asking the invoker for one throws.
  EXPECT_THROW(invoker->client(), morv_core::RuntimeError);
}

TEST(BedrockClientLifecycle, PersistentKeepsOneClientUntilReleased) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  auto invoker =
      invoker_for(server, with_client_config(ClientConfig::create(ClientLifecycle::kPersistent)));
  morv_test::expect_one_kept_client(*invoker, &server.http());
}

// Both invokers take the same ClientConfig, and the manager inside it is what lets them share a
// client.
TEST(BedrockClientLifecycle, SharedClientBelongsToItsManagerAndOnlyToTheSameCredentials) {
  BedrockServer server(test_credentials());
  server.converse(kModel, answer());
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_for(server, with_client_config(config));
  auto second = invoker_for(server, with_client_config(config));
  // Another secret never gets the client that signs with the first one.
  auto args = args_for(server);
  // Only the secret differs from the arguments of the first two invokers, so the refusal below can
  // come from nothing else. It is raised by create, before a call is made.
  args.secret_access_key = morv_core::SecretString("another-secret");
  EXPECT_EQ(morv_test::error_of(
                [&] { BedrockLMInvoker::create(kModel, args, with_client_config(config)); }),
            "ClientConfig reused across invokers with different connection identity. Build one "
            "ClientConfig per distinct api_key/base_url.");
  // Runs after the refused creation, which also shows that the refusal left the sharing between
  // the first two invokers intact.
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
}

TEST(BedrockClientLifecycle, MissingCredentialsSurfaceOnTheCallAsAnAuthErrorInEveryMode) {
  // Credentials in the environment of the machine running the tests would otherwise stand in for
  // the missing ones. The three guards are named locals, so they last until the end of the test.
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
    // A good answer is waiting, so a failing call cannot be blamed on a server with nothing to
    // reply.
    server.converse(kModel, answer());
    // Only the endpoint is given. Creating the invoker without credentials must succeed, as create
    // stands outside the error check.
    BedrockInvokerArgs args;
    args.model_kwargs = {{"endpoint_url", server.endpoint_url()}};
    auto invoker = BedrockLMInvoker::create(kModel, args, with_client_config(c.config));
    // Twice: a failed build leaves nothing behind that a later call trips on.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(morv_test::value_error_of<morv_inference::exceptions::ProviderAuthError>(
                    [&] { morv_test::run(invoker->invoke(hi())); }),
                "[BedrockLMInvoker] Authorization failed due to issue with API Key. Check your "
                "API key and try again.");
    }
    // Both attempts failed before anything was sent.
    EXPECT_EQ(server.request_count(), 0u);
  }
}

}  // namespace
