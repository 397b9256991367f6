/*
 * Checks how long an xAI client and the connection under it live in each client lifecycle. The
 * tests run calls against a local server that counts connections, then compare calls made with
 * connections opened and closed. With the default configuration each call gets its own connection,
 * a persistent one survives between calls, and a shared manager lets two invokers use the same
 * one.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/xai/client.hpp"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"
#include "tests/support/client_lifecycle.hpp"
#include "tests/support/client_modes.hpp"

namespace {

using namespace xai_test;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_test::with_client_config;

// Takes the vector by value so the coroutine frame holds its own shared pointers across every
// suspension.
boost::asio::awaitable<void> invoke_each(std::vector<std::shared_ptr<XAILMInvoker>> invokers) {
  for (const auto& invoker : invokers) {
    co_await invoker->invoke(LMInput(std::string("Hi")));
  }
}

TEST(XaiClientLifecycle, EphemeralKeepsNoClient) {
  morv_test::XaiServer server({.count_connections = true});
  server.completion("xai/completions/text.json");
  auto invoker = invoker_for(server);
  EXPECT_THROW(invoker->client(), morv_core::RuntimeError);
  morv_test::run(invoke_each({invoker}));
  // Waiting here makes sure the first connection is gone before the second call starts.
  EXPECT_TRUE(server.wait_for_closed(1));
  morv_test::run(invoke_each({invoker}));
  EXPECT_TRUE(server.wait_for_closed(2));
  EXPECT_EQ(server.call_count(), 2u);
  // A client, and its connection, per call.
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(XaiClientLifecycle, PersistentKeepsOneClientUntilReleased) {
  morv_test::XaiServer server({.count_connections = true});
  server.completion("xai/completions/text.json");
  auto invoker =
      invoker_for(server, with_client_config(ClientConfig::create(ClientLifecycle::kPersistent)));
  morv_test::expect_one_kept_client(*invoker, nullptr);
  // Three calls over only two connections mean that one client served more than one call.
  EXPECT_EQ(server.call_count(), 3u);
  // Each release closed the connection of the client it released.
  EXPECT_TRUE(server.wait_for_closed(2));
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(XaiClientLifecycle, SharedClientBelongsToItsManager) {
  morv_test::XaiServer server({.count_connections = true});
  server.completion("xai/completions/text.json");
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  // The manager travels inside the config, so giving both invokers this config is what lets them
  // share.
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_for(server, with_client_config(config));
  auto second = invoker_for(server, with_client_config(config));
  morv_test::expect_one_shared_client(*first, *second, *manager, nullptr);
  // Both invokers' calls went over one connection, closed by the manager.
  EXPECT_TRUE(server.wait_for_closed(1));
  EXPECT_EQ(server.connection_count(), 1u);

  // Another key never shares that client.
  XAIInvokerArgs other = args_for(server);
  // Server, model and config stay the same, so only the key can explain a different client.
  other.api_key = morv_core::SecretString("xai-other-key");
  auto third = XAILMInvoker::create(kModel, other, with_client_config(config));
  EXPECT_NE(third->client(), second->client());
}

}  // namespace
