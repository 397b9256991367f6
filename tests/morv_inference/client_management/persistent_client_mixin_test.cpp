/*
 * Checks how PersistentClientMixin creates, reuses, replaces and releases clients, using small
 * invokers derived from it. An invoker registers in its constructor and overrides create_client(),
 * and its calls go through with_client(), which hands a wrapped client to the given coroutine. In
 * ephemeral mode a call builds its own client and closes it when the call ends, even on an error.
 * In persistent mode the client exists from registration on and is kept until release_resources(),
 * after which the next call builds another. A ClientManager in the config shares one client
 * between invokers and takes over closing it.
 */
#include "morv_inference/client_management/persistent_client_mixin.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/logger_manager.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace mcm = morv_inference::client_management;
using boost::asio::awaitable;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::ModelId;
using platform::http::HttpClient;
using platform::http::HttpRequest;

namespace {

using HookedHttp = mcm::HookedClient<HttpClient>;

// A provider invoker reduced to its client handling: every call is one GET
// against a loopback server through the invoker's client.
class LoopbackInvoker : public mcm::PersistentClientMixin<HookedHttp> {
 public:
  LoopbackInvoker(std::shared_ptr<const ClientConfig> config, std::string url,
                  std::string api_key = "sk-1")
      : url_(std::move(url)) {
    // In persistent mode this can reach create_client() while the constructor body runs. That
    // works because the members are already initialized and dispatch finds this class's override.
    // caller_transport is still null then, so a first build makes its own HttpClient. The identity
    // reads url_ because url has been moved from.
    register_client(std::move(config), {{"api_key", api_key}, {"base_url", url_}},
                    ModelId::from_string("openai/gpt-5-nano"));
  }

  awaitable<std::string> call() {
    co_return co_await with_client([this](HookedHttp& client) -> awaitable<std::string> {
      // Recorded before the request is sent, so tests can compare which raw client served which
      // call.
      used.push_back(client.raw_client());
      auto response = co_await client->send(HttpRequest::get(url_));
      co_return response.body;
    });
  }

  awaitable<void> failing_call() {
    co_await with_client([](HookedHttp& client) -> awaitable<void> {
      (void)client;
      throw std::logic_error("provider call failed");
      // Never reached, but it makes the lambda a coroutine, so the error above comes out of the
      // await inside with_client().
      co_return;
    });
  }

  using PersistentClientMixin::ensure_client;

  // Raw clients in build order. Holding them here keeps them alive after their wrappers are gone,
  // so tests can still ask is_closed().
  std::vector<std::shared_ptr<HttpClient>> built;
  std::vector<std::shared_ptr<HttpClient>> used;
  // When set, create_client() wraps this client instead of making a new one.
  std::shared_ptr<HttpClient> caller_transport;

 protected:
  std::shared_ptr<HookedHttp> create_client() override {
    auto http = caller_transport ? caller_transport : std::make_shared<HttpClient>();
    built.push_back(http);
    return std::make_shared<HookedHttp>(http);
  }

 private:
  std::string url_;
};

struct Server {
  morv_test::FakeHttpServer server;
  Server() { server.route("GET", "/v1/ping", morv_test::Reply::text("pong")); }
  std::string url() const { return server.url("/v1/ping"); }
};

// Takes the manager before the transport, the reverse of ClientConfig::create(). Both default to
// null, which gives a persistent client with no manager.
std::shared_ptr<const ClientConfig> persistent(
    std::shared_ptr<mcm::ClientManager> manager = nullptr,
    std::shared_ptr<HttpClient> http = nullptr) {
  return ClientConfig::create(ClientLifecycle::kPersistent, std::move(http), std::move(manager));
}

// A client type of our own whose exit says it would swallow the error.
struct SwallowingRaw {
  int exits = 0;
  int enters = 0;
  // Makes aenter() throw after it has counted the attempt, to test a scope that was never entered.
  bool fail_enter = false;
  awaitable<void> aenter() {
    ++enters;
    if (fail_enter)
      throw std::runtime_error("enter failed");
    co_return;
  }
  // Returning true asks for the error to be suppressed; with_client() must let it through all the
  // same.
  awaitable<bool> aexit(std::exception_ptr) {
    ++exits;
    co_return true;
  }
  void close() {}
};

class SwallowingInvoker : public mcm::PersistentClientMixin<mcm::HookedClient<SwallowingRaw>> {
 public:
  explicit SwallowingInvoker(bool fail_enter) : fail_enter_(fail_enter) {
    // A default config is ephemeral, so nothing is built here and raw stays null until call().
    register_client(ClientConfig::create(), mcm::ClientIdentity::object(),
                    ModelId::from_string("openai/gpt-5-nano"));
  }
  awaitable<void> call() {
    co_await with_client([](auto&) -> awaitable<void> {
      throw std::logic_error("inside");
      co_return;
    });
  }
  // Replaced on each build, so it refers to the newest raw client.
  std::shared_ptr<SwallowingRaw> raw;

 protected:
  std::shared_ptr<mcm::HookedClient<SwallowingRaw>> create_client() override {
    raw = std::make_shared<SwallowingRaw>();
    raw->fail_enter = fail_enter_;
    return std::make_shared<mcm::HookedClient<SwallowingRaw>>(raw);
  }

 private:
  bool fail_enter_;
};

}  // namespace

TEST(PersistentClientMixinTest, EphemeralCallsGetTheirOwnClosedClient) {
  Server s;
  LoopbackInvoker invoker(ClientConfig::create(), s.url());
  // Registration alone builds nothing in ephemeral mode.
  EXPECT_TRUE(invoker.built.empty());
  EXPECT_EQ(morv_test::run(invoker.call()), "pong");
  EXPECT_EQ(morv_test::run(invoker.call()), "pong");
  ASSERT_EQ(invoker.built.size(), 2u);
  EXPECT_NE(invoker.built[0], invoker.built[1]);
  EXPECT_TRUE(invoker.built[0]->is_closed());
  EXPECT_TRUE(invoker.built[1]->is_closed());

  // A call that throws must still close its client.
  EXPECT_THROW(morv_test::run(invoker.failing_call()), std::logic_error);
  EXPECT_TRUE(invoker.built.back()->is_closed());

  morv_test::run(invoker.release_resources());
  // Two good calls and one failing call make three; releasing neither builds nor needs a client.
  EXPECT_EQ(invoker.built.size(), 3u);
}

TEST(PersistentClientMixinTest, EphemeralMisuseRaises) {
  Server s;
  LoopbackInvoker invoker(ClientConfig::create(), s.url());
  using morv_core::RuntimeError;
  // With no lasting client to read, replace or ensure, the three entry points below throw instead
  // of returning null or building one.
  EXPECT_EQ(morv_test::value_error_of<RuntimeError>([&] { invoker.client(); }),
            "Client property is not accessible in ephemeral mode.");
  EXPECT_EQ(morv_test::value_error_of<RuntimeError>(
                [&] { invoker.set_client(std::make_shared<HttpClient>()); }),
            "Client property cannot be set in ephemeral mode.");
  EXPECT_EQ(
      morv_test::value_error_of<RuntimeError>([&] { morv_test::run(invoker.ensure_client()); }),
      "_ensure_client() must not be called in ephemeral mode; use _get_client() instead.");
}

TEST(PersistentClientMixinTest, EphemeralScopeNeverSwallowsTheCallsError) {
  SwallowingInvoker invoker(false);
  // The logic_error comes from the call body, so seeing it here means the true returned by aexit()
  // was ignored.
  EXPECT_THROW(morv_test::run(invoker.call()), std::logic_error);
  EXPECT_EQ(invoker.raw->exits, 1);

  SwallowingInvoker failing_enter(true);
  EXPECT_THROW(morv_test::run(failing_enter.call()), std::runtime_error);
  EXPECT_EQ(failing_enter.raw->enters, 1);
  // When aenter() throws, the scope was never entered, so aexit() must not run.
  EXPECT_EQ(failing_enter.raw->exits, 0);
}

TEST(PersistentClientMixinTest, RegisteringWithoutAConfigRaises) {
  struct Early : mcm::PersistentClientMixin<HookedHttp> {
    // Passes a null config, so registration throws before it needs create_client() and the object
    // is never completed.
    Early() { register_client(nullptr, mcm::ClientIdentity::object(), ModelId{}); }
    std::shared_ptr<HookedHttp> create_client() override { return nullptr; }
  };
  EXPECT_EQ(morv_test::value_error_of<morv_core::RuntimeError>([] { Early early; }),
            "_register_client() must be called after super().__init__(), which sets "
            "self.client_config.");
}

// The same null factory result surfaces at different times: in the constructor for a persistent
// config, and at the first call for an ephemeral one.
TEST(PersistentClientMixinTest, FactoryWithoutAClientFailsClearly) {
  struct Empty : mcm::PersistentClientMixin<HookedHttp> {
    explicit Empty(std::shared_ptr<const ClientConfig> config) {
      register_client(std::move(config), mcm::ClientIdentity::object(),
                      ModelId::from_string("openai/gpt-5-nano"));
    }
    std::shared_ptr<HookedHttp> create_client() override { return nullptr; }
    awaitable<void> call() {
      co_await with_client([](HookedHttp&) -> awaitable<void> { co_return; });
    }
  };
  const std::string message = "create_client() returned no client.";
  EXPECT_EQ(morv_test::value_error_of<morv_core::RuntimeError>([] { Empty empty(persistent()); }),
            message);
  Empty ephemeral(ClientConfig::create());
  EXPECT_EQ(
      morv_test::value_error_of<morv_core::RuntimeError>([&] { morv_test::run(ephemeral.call()); }),
      message);
}

TEST(PersistentClientMixinTest, PersistentClientIsReusedReleasedAndRebuilt) {
  Server s;
  LoopbackInvoker invoker(persistent(), s.url());
  ASSERT_EQ(invoker.built.size(), 1u);
  // Both calls are awaited within one run(). The lambda is invoked in place, and its closure lives
  // until the full expression ends, so the captured references stay valid while the coroutine is
  // suspended.
  morv_test::run([&]() -> awaitable<void> {
    co_await invoker.call();
    co_await invoker.call();
  }());
  EXPECT_EQ(invoker.built.size(), 1u);
  EXPECT_EQ(invoker.client(), invoker.built[0]);
  EXPECT_EQ(s.server.accept_count(), 1u);  // one kept-alive connection served both calls

  morv_test::run(invoker.release_resources());
  EXPECT_TRUE(invoker.built[0]->is_closed());
  // After release client() gives null rather than the closed client, and the second release below
  // is a harmless no-op.
  EXPECT_EQ(invoker.client(), nullptr);
  morv_test::run(invoker.release_resources());

  morv_test::run(invoker.call());
  // One client from the constructor plus one built by the call after the release.
  ASSERT_EQ(invoker.built.size(), 2u);
  EXPECT_EQ(invoker.used.back(), invoker.built[1]);
}

TEST(PersistentClientMixinTest, TenConcurrentCallsAfterReleaseBuildOneClient) {
  Server s;
  LoopbackInvoker invoker(persistent(), s.url());
  // Drops the constructor's client so that the ten calls all start without one and compete to
  // build it.
  morv_test::run(invoker.release_resources());
  std::vector<awaitable<std::string>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(invoker.call());
  auto bodies = morv_test::run(morv_core::parallel_gather(std::move(calls)));
  EXPECT_EQ(bodies, std::vector<std::string>(10, "pong"));
  // Size 2 is the constructor's client plus a single rebuild; without coordination the ten calls
  // could have built up to ten more.
  ASSERT_EQ(invoker.built.size(), 2u);
  for (const auto& used : invoker.used)
    EXPECT_EQ(used, invoker.built[1]);
}

TEST(PersistentClientMixinTest, ClientClosedFromOutsideIsReplacedWithoutClosingIt) {
  Server s;
  LoopbackInvoker invoker(persistent(), s.url());
  // Closes the raw client behind the wrapper's back. The next call has to notice this through
  // is_closed() and build a replacement.
  invoker.built[0]->close();
  morv_test::run(invoker.call());
  ASSERT_EQ(invoker.built.size(), 2u);
  EXPECT_EQ(invoker.used.back(), invoker.built[1]);
}

TEST(PersistentClientMixinTest, CallerTransportIsLeftOpen) {
  Server s;
  auto transport = std::make_shared<HttpClient>();
  LoopbackInvoker invoker(persistent(nullptr, transport), s.url());
  invoker.caller_transport = transport;  // used from the next build on
  // Releases the client built in the constructor, when caller_transport was still null. The call
  // further down then builds again and wraps transport.
  morv_test::run(invoker.release_resources());
  EXPECT_FALSE(transport->is_closed());
  EXPECT_EQ(invoker.client(), nullptr);
  morv_test::run(invoker.call());
  EXPECT_EQ(invoker.used.back(), transport);
}

TEST(PersistentClientMixinTest, ManagedClientIsLeftToTheManager) {
  Server s;
  // Created before the invokers so that it is in place when the messages checked below are logged.
  morv_core::LogCapture capture;
  auto manager = std::make_shared<mcm::ClientManager>();
  auto config = persistent(manager);
  LoopbackInvoker first(config, s.url());
  LoopbackInvoker second(config, s.url());
  EXPECT_EQ(first.client(), second.client());
  // The second invoker gets the first one's client from the manager, so its own create_client()
  // never runs.
  EXPECT_EQ(first.built.size() + second.built.size(), 1u);

  morv_test::run(first.release_resources());
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kDebug,
                               "Skipping release_resources for openai/gpt-5-nano: client is "
                               "tracked by a ClientManager."));
  // Release was skipped, so the client is still set and still open for the second invoker.
  auto shared = first.client();
  EXPECT_FALSE(shared->is_closed());

  morv_test::run(manager->release_resources());
  EXPECT_TRUE(shared->is_closed());

  // Rebuilt through the closed manager: untracked, so the invoker closes it.
  morv_test::run(first.call());
  auto fallback = first.client();
  EXPECT_NE(fallback, shared);
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning, "falling back to unmanaged client"));
  morv_test::run(first.release_resources());
  EXPECT_TRUE(fallback->is_closed());
}

TEST(PersistentClientMixinTest, ConfigReusedWithAnotherKeyFailsConstruction) {
  Server s;
  auto config = persistent(std::make_shared<mcm::ClientManager>());
  LoopbackInvoker first(config, s.url(), "sk-1");
  // Same config object but a different api_key: the identity no longer matches the one already
  // registered with the manager, so the constructor throws instead of sharing a client made for
  // another key.
  EXPECT_THROW(LoopbackInvoker(config, s.url(), "sk-2"), morv_core::ValueError);
}

TEST(PersistentClientMixinTest, SetClientWrapsAndIsClosedOnRelease) {
  Server s;
  LoopbackInvoker invoker(persistent(std::make_shared<mcm::ClientManager>()), s.url());
  auto mine = std::make_shared<HttpClient>();
  invoker.set_client(mine);
  EXPECT_EQ(invoker.client(), mine);
  morv_test::run(invoker.call());
  EXPECT_EQ(invoker.used.back(), mine);
  // A client put in through set_client() is not tracked by the manager, so release closes it
  // instead of skipping it.
  morv_test::run(invoker.release_resources());
  EXPECT_TRUE(mine->is_closed());

  auto hooked = std::make_shared<HookedHttp>(std::make_shared<HttpClient>());
  invoker.set_client(hooked);
  // An already wrapped client is stored as it is; the same wrapper comes back, not a new one
  // around it.
  EXPECT_EQ(morv_test::run(invoker.ensure_client()), hooked);
}

namespace {

struct RefusingRaw {
  int closes = 0;
  awaitable<void> close() {
    // Counts attempts before refusing, so the test can see that a second release tried again.
    ++closes;
    throw std::runtime_error("close refused");
    co_return;
  }
};

class RefusingInvoker : public mcm::PersistentClientMixin<mcm::HookedClient<RefusingRaw>> {
 public:
  RefusingInvoker() {
    // The persistent config makes registration build the client, so raw is already set when the
    // constructor returns.
    register_client(persistent(), mcm::ClientIdentity::object(),
                    ModelId::from_string("openai/gpt-5-nano"));
  }
  std::shared_ptr<RefusingRaw> raw;

 protected:
  std::shared_ptr<mcm::HookedClient<RefusingRaw>> create_client() override {
    raw = std::make_shared<RefusingRaw>();
    return std::make_shared<mcm::HookedClient<RefusingRaw>>(raw);
  }
};

}  // namespace

TEST(PersistentClientMixinTest, FailedCloseOnReleaseKeepsTheClient) {
  RefusingInvoker invoker;
  EXPECT_THROW(morv_test::run(invoker.release_resources()), std::runtime_error);
  // A failed close must not drop the client, or the second release would find nothing to close and
  // closes would stay at 1.
  EXPECT_EQ(invoker.client(), invoker.raw);
  EXPECT_THROW(morv_test::run(invoker.release_resources()), std::runtime_error);
  EXPECT_EQ(invoker.raw->closes, 2);
}
