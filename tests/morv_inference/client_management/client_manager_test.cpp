/*
 * Checks how ClientManager shares provider clients and closes them. get_or_create returns one
 * tracked client per config object and provider, and refuses a different connection identity for
 * the same pair. release_resources closes the tracked clients, keeps those that failed for another
 * try, and marks the manager closed once none is left; from the start of a release, new clients
 * are handed out untracked. TestClient records closes and fails on request, and Fixture ties a
 * manager, a config and the clients built through its factory together.
 */
#include "morv_inference/client_management/client_manager.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/logger_manager.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"

namespace mcm = morv_inference::client_management;
using boost::asio::awaitable;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;

namespace {

// Records the order of closes in `log` and fails as often as asked.
class TestClient : public mcm::ManagedClient {
 public:
  // The log is borrowed and may be null. When given, it must still exist whenever close runs.
  TestClient(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}

  // The attempt is counted first, then the hook runs, then a planned failure is thrown. A failed
  // close therefore raises close_calls but leaves closed false and the log untouched, and the hook
  // sees a client that is still open.
  awaitable<void> close() override {
    ++close_calls;
    if (on_close)
      on_close();
    if (failures_left > 0) {
      --failures_left;
      throw std::runtime_error(name_ + " refused");
    }
    if (log_)
      log_->push_back(name_);
    closed = true;
    co_return;
  }
  bool is_closed() const override { return closed; }

  int close_calls = 0;
  // Number of coming close calls that throw. Each failure uses up one, so 1 means fail once and
  // then succeed.
  int failures_left = 0;
  bool closed = false;
  // Runs in the middle of a close, which lets a test call the manager while it is releasing.
  std::function<void()> on_close;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct Fixture {
  std::shared_ptr<mcm::ClientManager> manager = std::make_shared<mcm::ClientManager>();
  // Must be declared after manager: members are initialized in the order of declaration, and this
  // one uses it.
  std::shared_ptr<const ClientConfig> config =
      ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  std::vector<std::string> close_log;
  // Holds every client the factory made, in order. Its size tells how often the manager really
  // built one.
  std::vector<std::shared_ptr<TestClient>> built;

  // The returned function keeps a pointer to this fixture, so the fixture must outlive it and stay
  // in place. The number in a name counts all clients built so far, not those of one factory:
  // factory "a" followed by factory "b" gives "a0" and "b1".
  mcm::ClientManager::Factory factory(std::string name = "client") {
    return [this, name] {
      auto client = std::make_shared<TestClient>(name + std::to_string(built.size()), &close_log);
      built.push_back(client);
      return client;
    };
  }
};

const morv_core::Json kIdentity = {{"api_key", "sk-1"}, {"base_url", "https://a.example"}};

}  // namespace

TEST(ClientManagerTest, SameConfigProviderAndIdentityShareOneClient) {
  Fixture f;
  auto first = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  // The same identity as another mapping object, keys in another order.
  const morv_core::Json reordered = {{"base_url", "https://a.example"}, {"api_key", "sk-1"}};
  auto second = f.manager->get_or_create(f.config, f.factory(), reordered, "openai/gpt-4o");
  // The model differs (gpt-5-nano and gpt-4o) but the provider is openai both times, so the client
  // is shared and the second factory call never happens.
  EXPECT_EQ(first.client, second.client);
  EXPECT_TRUE(first.tracked);
  EXPECT_TRUE(second.tracked);
  EXPECT_EQ(f.built.size(), 1u);
}

TEST(ClientManagerTest, OneConfigWithAnotherIdentityIsRejected) {
  Fixture f;
  f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  const std::string expected =
      "ClientConfig reused across invokers with different connection identity. Build one "
      "ClientConfig per distinct api_key/base_url.";
  for (const morv_core::Json& other :
       {morv_core::Json{{"api_key", "sk-2"}, {"base_url", "https://a.example"}},
        morv_core::Json{{"api_key", "sk-1"}, {"base_url", "https://b.example"}}}) {
    EXPECT_EQ(morv_test::value_error_of([&] {
                f.manager->get_or_create(f.config, f.factory(), other, "openai/gpt-5-nano");
              }),
              expected);
  }
  // Also when the tracked client is already closed: the identity is judged first.
  f.built.front()->closed = true;
  EXPECT_EQ(
      morv_test::value_error_of([&] {
        f.manager->get_or_create(f.config, f.factory(), {{"api_key", "sk-2"}}, "openai/gpt-5-nano");
      }),
      expected);
  // The refused calls built nothing, and the first client is still the only tracked one, although
  // it is marked closed.
  EXPECT_EQ(f.built.size(), 1u);
  EXPECT_EQ(f.manager->tracked_clients().size(), 1u);
}

TEST(ClientManagerTest, ProvidersAndConfigsGetTheirOwnClients) {
  Fixture f;
  auto openai = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  auto anthropic =
      f.manager->get_or_create(f.config, f.factory(), kIdentity, "anthropic/claude-sonnet-4");
  EXPECT_NE(openai.client, anthropic.client);

  // The twin has the same settings but is another object. Configs are told apart by object and not
  // by content, so a third client is built.
  auto twin = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, f.manager);
  auto other = f.manager->get_or_create(twin, f.factory(), kIdentity, "openai/gpt-5-nano");
  EXPECT_NE(other.client, openai.client);
  EXPECT_EQ(f.built.size(), 3u);
}

TEST(ClientManagerTest, ClosedTrackedClientIsRebuilt) {
  Fixture f;
  morv_core::LogCapture capture;
  auto first = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  // Marks the client closed from outside, without the manager taking part.
  f.built.front()->closed = true;
  auto second = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  EXPECT_NE(first.client, second.client);
  EXPECT_TRUE(second.tracked);
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kDebug,
                               "Rebuilding closed manager-tracked client for openai/gpt-5-nano."));
  // The new client takes the place of the closed one, so there is still a single entry.
  auto tracked = f.manager->tracked_clients();
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked.front().client, second.client);
}

TEST(ClientManagerTest, EntriesOfADestroyedConfigStayTrackedUntilRelease) {
  Fixture f;
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, f.manager);
  auto old_client = f.manager->get_or_create(config, f.factory(), kIdentity, "openai/m").client;
  // Drops the test's reference to the first config. The next config may be placed at the same
  // address, and even then it must not receive the old client.
  config.reset();
  auto fresh = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, f.manager);
  auto new_client = f.manager->get_or_create(fresh, f.factory(), kIdentity, "openai/m").client;
  EXPECT_NE(old_client, new_client);
  morv_test::run(f.manager->release_resources());
  // The old client can no longer be reached through its config, but the manager still has to close
  // it.
  EXPECT_TRUE(old_client->is_closed());
  EXPECT_TRUE(new_client->is_closed());
}

TEST(ClientManagerTest, ProviderIsDerivedFromTheLogForm) {
  struct Case {
    std::string log_form;
    std::optional<std::string> provider;
  };
  // A slash is looked for before a colon, so "odd:name/model" gives "odd:name". The colon decides
  // only without a slash, and with neither there is no provider.
  for (const auto& [log_form, provider] : std::vector<Case>{
           {"openai/gpt-5-nano", "openai"},
           {"langchain:gpt", "langchain"},
           {"odd:name/model", "odd:name"},
           {"plain", std::nullopt},
       }) {
    EXPECT_EQ(mcm::provider_from_log_form(log_form), provider) << log_form;
  }
  Fixture f;
  f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano");
  EXPECT_EQ(f.manager->tracked_clients().front().provider, std::optional<std::string>("openai"));
  // An explicit provider wins over the log form.
  f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/gpt-5-nano", "azure-openai");
  // openai and azure-openai are separate providers, so the explicit one leads to a second client
  // although config and identity are equal.
  EXPECT_EQ(f.built.size(), 2u);
}

TEST(ClientManagerTest, ClosingOrClosedManagerHandsOutUntrackedClients) {
  Fixture f;
  morv_core::LogCapture capture;
  auto tracked = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/m");
  const std::string warning =
      "ClientManager is closed or closing; falling back to unmanaged client for openai/m. This "
      "client will not be tracked; call release_resources() on its invoker directly.";
  // Filled by the hook below. It stays empty if the hook never ran, which the check after the
  // release would reveal.
  std::optional<mcm::ClientManager::Acquired> during;
  // Asks for a client while the release is closing the first one. The call must return an
  // untracked client and not the one being closed.
  f.built.front()->on_close = [&] {
    EXPECT_TRUE(f.manager->is_closing());
    during = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/m");
  };
  morv_test::run(f.manager->release_resources());
  ASSERT_TRUE(during.has_value());
  EXPECT_FALSE(during->tracked);
  EXPECT_FALSE(f.manager->is_closing());
  EXPECT_TRUE(f.manager->is_closed());

  auto after = f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/m");
  EXPECT_FALSE(after.tracked);
  EXPECT_NE(after.client, tracked.client);
  // One warning for the request during the release and one for the request after it.
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning, warning), 2u);

  // A further release leaves the untracked clients open, since closing them is up to whoever
  // received them.
  morv_test::run(f.manager->release_resources());
  EXPECT_FALSE(during->client->is_closed());
  EXPECT_FALSE(after.client->is_closed());
}

TEST(ClientManagerTest, ReleaseWithNothingTrackedCloses) {
  mcm::ClientManager manager;
  // Having nothing to close is no special case: the manager still ends up closed.
  morv_test::run(manager.release_resources());
  EXPECT_TRUE(manager.is_closed());
}

TEST(ClientManagerTest, OneFailedCloseIsRethrownAsItIsAndRetried) {
  Fixture f;
  morv_core::LogCapture capture;
  // Two providers are used because the same one would return the first client again. The clients
  // are named "a0" and "b1".
  f.manager->get_or_create(f.config, f.factory("a"), kIdentity, "openai/m");
  f.manager->get_or_create(f.config, f.factory("b"), kIdentity, "anthropic/m");
  f.built[0]->failures_left = 1;
  std::exception_ptr raised;
  try {
    morv_test::run(f.manager->release_resources());
  } catch (...) {
    raised = std::current_exception();
  }
  ASSERT_TRUE(raised);
  try {
    // A single failure arrives as the client's own error with its own text, not wrapped in a
    // group.
    std::rethrow_exception(raised);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "a0 refused");
  }
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning,
                               "Failed to close a client tracked by ClientManager (Exception: a0 "
                               "refused)."));
  // After a failure the manager is neither closing nor closed, and only "a0" is still tracked, so
  // the release can be repeated.
  EXPECT_FALSE(f.manager->is_closed());
  EXPECT_FALSE(f.manager->is_closing());
  ASSERT_EQ(f.manager->tracked_clients().size(), 1u);

  // The retry reaches only the client that failed: "a0" gets its second close call, while "b1"
  // stays at one.
  morv_test::run(f.manager->release_resources());
  EXPECT_EQ(f.built[0]->close_calls, 2);
  EXPECT_EQ(f.built[1]->close_calls, 1);
  EXPECT_TRUE(f.manager->is_closed());
  // Releasing a closed manager calls no client again.
  morv_test::run(f.manager->release_resources());
  EXPECT_EQ(f.built[0]->close_calls, 2);
}

TEST(ClientManagerTest, SeveralFailedClosesAreGroupedInCloseOrder) {
  Fixture f;
  f.manager->get_or_create(f.config, f.factory("a"), kIdentity, "openai/m");
  f.manager->get_or_create(f.config, f.factory("b"), kIdentity, "anthropic/m");
  auto twin = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, f.manager);
  f.manager->get_or_create(twin, f.factory("c"), kIdentity, "openai/m");
  // The first and third clients fail and the one between them succeeds, which shows that a failure
  // does not stop the remaining closes.
  f.built[0]->failures_left = 1;
  f.built[2]->failures_left = 1;
  try {
    morv_test::run(f.manager->release_resources());
    FAIL() << "release did not fail";
  } catch (const mcm::ExceptionGroup& group) {
    EXPECT_STREQ(group.what(), "Failed to close one or more managed clients");
    ASSERT_EQ(group.exceptions().size(), 2u);
    std::vector<std::string> messages;
    // The group holds exception pointers, so each has to be rethrown to read its message.
    for (const auto& error : group.exceptions()) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        messages.push_back(e.what());
      }
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"a0 refused", "c2 refused"}));
  }
  EXPECT_EQ(f.close_log, std::vector<std::string>{"b1"});
  // Both failed clients stay tracked for a later release; "b1" is gone from the list.
  EXPECT_EQ(f.manager->tracked_clients().size(), 2u);
}

TEST(ClientManagerTest, ConcurrentReleasesCloseEachClientOnce) {
  Fixture f;
  f.manager->get_or_create(f.config, f.factory(), kIdentity, "openai/m");
  // Both releases run together over the same client. Without coordination between them it would
  // receive two close calls.
  morv_test::run(
      morv_core::parallel_gather(f.manager->release_resources(), f.manager->release_resources()));
  EXPECT_EQ(f.built.front()->close_calls, 1);
  EXPECT_TRUE(f.manager->is_closed());
}

TEST(ClientManagerTest, ScopeReleasesAndKeepsTheBodysError) {
  Fixture f;
  auto body = [&](mcm::ClientManager& manager) -> awaitable<void> {
    manager.get_or_create(f.config, f.factory(), kIdentity, "openai/m");
    throw std::logic_error("inside");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would be thrown
    // by the call itself and not while the body is awaited.
    co_return;
  };
  // The body's own error comes through, and the checks below show that the clients were closed all
  // the same.
  EXPECT_THROW(morv_test::run(mcm::with_client_manager(*f.manager, body)), std::logic_error);
  EXPECT_TRUE(f.built.front()->is_closed());
  EXPECT_TRUE(f.manager->is_closed());
}

TEST(ClientManagerTest, NullClientFromTheFactoryIsNotTracked) {
  Fixture f;
  EXPECT_THROW(f.manager->get_or_create(
                   f.config, [] { return mcm::ClientManager::ClientPtr(); }, kIdentity, "openai/m"),
               morv_core::ValueError);
  EXPECT_TRUE(f.manager->tracked_clients().empty());
  // A null config is refused before the factory is called, so nothing has been built.
  EXPECT_THROW(f.manager->get_or_create(nullptr, f.factory(), kIdentity, "openai/m"),
               morv_core::ValueError);
  EXPECT_TRUE(f.built.empty());
}
