/*
 * Checks how HookedClient closes, probes and scopes a raw client, using small fakes that offer
 * different mixes of close, aclose, is_closed, aenter and aexit. Tests keep a shared_ptr to the
 * fake they wrap, drive the wrapper's coroutines with morv_test::run and then read the fake's
 * counters to see which raw method ran. The wrapper's closed state ties the calls together: a
 * close or scope exit that succeeds sets it, and later ones skip the raw client. One that throws
 * leaves it unset, so the next attempt reaches the raw client again.
 */
#include "morv_inference/client_management/hooked_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

#include "morv_core/async_sync.hpp"
#include "morv_core/concurrency.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"

namespace mcm = morv_inference::client_management;
using boost::asio::awaitable;

namespace {

// Has both close styles with separate counters, so a test can tell which one the default hook
// picked.
struct AcloseAndClose {
  int aclose_calls = 0;
  int close_calls = 0;
  awaitable<void> aclose() {
    ++aclose_calls;
    co_return;
  }
  void close() { ++close_calls; }
};

struct AsyncClose {
  int calls = 0;
  // Number of coming close() calls that throw. With 1, the first call fails and the second
  // succeeds.
  int failures_left = 0;
  awaitable<void> close() {
    // Counted before the throw, so failed attempts show up in calls too.
    ++calls;
    if (failures_left > 0) {
      --failures_left;
      throw std::runtime_error("close failed");
    }
    // Makes close() a coroutine, so the throw above surfaces when the result is awaited, not when
    // close() is called.
    co_return;
  }
};

struct BlockingClose {
  std::atomic<int> calls{0};
  std::thread::id closed_on;
  void close() {
    // Stored before the atomic increment, so a reader that has seen calls == 1 also sees this id,
    // although the field itself is not atomic.
    closed_on = std::this_thread::get_id();
    ++calls;
  }
};

struct NoClose {
  int used = 0;
};

// Closes only once the test lets it, so that a second close finds the first
// one in progress.
struct GatedClose {
  morv_core::AsyncEvent gate;
  int calls = 0;
  awaitable<void> close() {
    // Counted before the wait, so a second entry would show even while the gate is shut.
    ++calls;
    co_await gate.wait();
  }
};

// Exposes is_closed as a data member instead of a method; the wrapper has to read both forms.
struct FlagClosed {
  bool is_closed = false;
  void close() {}
};

struct ThrowingIsClosed {
  bool is_closed() const { throw std::runtime_error("probe failed"); }
  void close() {}
};

struct TrueIsClosed {
  bool is_closed() const { return true; }
  void close() {}
};

// Returns a truthy int, which must not pass for a bool.
struct IntIsClosed {
  int is_closed() const { return 1; }
  void close() {}
};

struct AsyncIsClosed {
  // Mutable because is_closed() is const. An asio awaitable starts lazily, so this rises once the
  // probe is awaited, not when it is merely called.
  mutable int started = 0;
  awaitable<bool> is_closed() const {
    ++started;
    co_return true;
  }
  void close() {}
};

struct OwnScope {
  int enters = 0;
  int exits = 0;
  int closes = 0;
  // What aexit() reports back: nullopt gives no verdict, true asks for the error to be suppressed.
  std::optional<bool> answer;
  std::exception_ptr seen;
  awaitable<void> aenter() {
    ++enters;
    co_return;
  }
  awaitable<std::optional<bool>> aexit(std::exception_ptr error) {
    ++exits;
    seen = error;
    co_return answer;
  }
  void close() { ++closes; }
};

struct FailingScope {
  int exits = 0;
  // Contains no co_ keyword, so this is a plain function that throws at the call itself, before an
  // awaitable exists.
  awaitable<void> aexit(std::exception_ptr) {
    ++exits;
    throw std::runtime_error("exit failed");
  }
  void close() {}
};

}  // namespace

TEST(HookedClientTest, DefaultHookFollowsTheCloseStyle) {
  auto both = std::make_shared<AcloseAndClose>();
  mcm::HookedClient<AcloseAndClose> hooked(both);
  morv_test::run(hooked.close());
  EXPECT_EQ(both->aclose_calls, 1);
  EXPECT_EQ(both->close_calls, 0);

  auto async_close = std::make_shared<AsyncClose>();
  mcm::HookedClient<AsyncClose> async_hooked(async_close);
  morv_test::run(async_hooked.close());
  EXPECT_EQ(async_close->calls, 1);
  EXPECT_TRUE(async_hooked.is_closed());
}

TEST(HookedClientTest, BlockingCloseRunsOffTheEventLoopThread) {
  auto blocking = std::make_shared<BlockingClose>();
  mcm::HookedClient<BlockingClose> hooked(blocking);
  // Takes the test's own thread as the loop thread, which relies on run() driving the coroutine on
  // the calling thread.
  const auto loop_thread = std::this_thread::get_id();
  morv_test::run(hooked.close());
  EXPECT_EQ(blocking->calls.load(), 1);
  EXPECT_NE(blocking->closed_on, loop_thread);
}

TEST(HookedClientTest, WrapsThePlatformHttpClient) {
  auto http = std::make_shared<platform::http::HttpClient>();
  mcm::HookedClient<platform::http::HttpClient> hooked(http);
  EXPECT_FALSE(hooked.is_closed());
  morv_test::run(hooked.close());
  EXPECT_TRUE(http->is_closed());
  EXPECT_TRUE(hooked.is_closed());
}

TEST(HookedClientTest, ClientWithoutCloseNeedsAnExplicitHook) {
  auto raw = std::make_shared<NoClose>();
  // The missing close is reported by the constructor, so the mistake shows before there is
  // anything to tear down.
  EXPECT_EQ(morv_test::value_error_of([&] { mcm::HookedClient<NoClose> hooked(raw); }),
            "Client of type 'NoClose' does not expose a standard close method (aclose, coroutine "
            "close, or sync close). Provide an explicit teardown hook or pass noop_hook for "
            "unmanaged clients.");

  // With noop_hook the same type is accepted: close() leaves the raw client alone but still marks
  // the wrapper closed.
  mcm::HookedClient<NoClose> hooked(raw, mcm::noop_hook<NoClose>);
  EXPECT_FALSE(hooked.is_closed());
  morv_test::run(hooked.close());
  EXPECT_TRUE(hooked.is_closed());
  EXPECT_EQ(raw->used, 0);
}

TEST(HookedClientTest, SequentialAndConcurrentClosesRunTheHookOnce) {
  auto raw = std::make_shared<GatedClose>();
  mcm::HookedClient<GatedClose> hooked(raw);
  auto open_gate = [&]() -> awaitable<void> {
    // Runs after both closes have started: the first holds the lock.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    // The first close is still suspended on the gate, so the wrapper must not report closed yet.
    EXPECT_FALSE(hooked.is_closed());
    // Lets the first close finish; without it the gather would never complete.
    raw->gate.set();
  };
  morv_test::run(morv_core::parallel_gather(hooked.close(), hooked.close(), open_gate()));
  EXPECT_EQ(raw->calls, 1);
  EXPECT_TRUE(hooked.is_closed());
  morv_test::run(hooked.close());
  EXPECT_EQ(raw->calls, 1);
}

TEST(HookedClientTest, FailedCloseIsRetried) {
  auto raw = std::make_shared<AsyncClose>();
  // First close: calls becomes 1 and it throws, so the wrapper stays open. Second close: calls
  // becomes 2 and it succeeds.
  raw->failures_left = 1;
  mcm::HookedClient<AsyncClose> hooked(raw);
  EXPECT_THROW(morv_test::run(hooked.close()), std::runtime_error);
  EXPECT_FALSE(hooked.is_closed());
  morv_test::run(hooked.close());
  EXPECT_EQ(raw->calls, 2);
  EXPECT_TRUE(hooked.is_closed());
}

TEST(HookedClientTest, IsClosedTakesOnlyARealBooleanFromTheRawClient) {
  auto flag = std::make_shared<FlagClosed>();
  mcm::HookedClient<FlagClosed> flagged(flag);
  EXPECT_FALSE(flagged.is_closed());
  flag->is_closed = true;
  EXPECT_TRUE(flagged.is_closed());

  EXPECT_TRUE(mcm::HookedClient<TrueIsClosed>(std::make_shared<TrueIsClosed>()).is_closed());
  // An exception from the probe counts as "not closed" and does not reach the caller.
  EXPECT_FALSE(
      mcm::HookedClient<ThrowingIsClosed>(std::make_shared<ThrowingIsClosed>()).is_closed());
  EXPECT_FALSE(mcm::HookedClient<IntIsClosed>(std::make_shared<IntIsClosed>()).is_closed());
  // BlockingClose has no is_closed at all, so the answer comes from the wrapper's own state.
  EXPECT_FALSE(mcm::HookedClient<BlockingClose>(std::make_shared<BlockingClose>()).is_closed());

  auto async_probe = std::make_shared<AsyncIsClosed>();
  EXPECT_FALSE(mcm::HookedClient<AsyncIsClosed>(async_probe).is_closed());
  EXPECT_EQ(async_probe->started, 0);  // an asynchronous answer is never asked for
}

TEST(HookedClientTest, ScopeUsesTheRawClientsOwnEnterAndExit) {
  auto raw = std::make_shared<OwnScope>();
  mcm::HookedClient<OwnScope> hooked(raw);
  auto* entered = morv_test::run(hooked.aenter());
  // Entering yields the wrapper itself, not the raw client.
  EXPECT_EQ(entered, &hooked);
  EXPECT_EQ(morv_test::run(hooked.aexit()), std::nullopt);
  EXPECT_EQ(raw->enters, 1);
  EXPECT_EQ(raw->exits, 1);
  // A raw exit takes the place of the close hook and marks the wrapper closed, so the close()
  // below has nothing left to do.
  EXPECT_EQ(raw->closes, 0);
  EXPECT_TRUE(hooked.is_closed());
  morv_test::run(hooked.close());
  EXPECT_EQ(raw->closes, 0);

  auto suppressing = std::make_shared<OwnScope>();
  suppressing->answer = true;
  mcm::HookedClient<OwnScope> second(suppressing);
  auto error = std::make_exception_ptr(std::runtime_error("in block"));
  EXPECT_EQ(morv_test::run(second.aexit(error)), std::optional<bool>(true));
  // Equal exception_ptr values refer to the same exception object, so this shows the error was
  // handed on rather than rebuilt.
  EXPECT_EQ(suppressing->seen, error);
}

TEST(HookedClientTest, ScopeExitAfterCloseDoesNotCallTheRawExit) {
  auto raw = std::make_shared<OwnScope>();
  mcm::HookedClient<OwnScope> hooked(raw);
  morv_test::run(hooked.close());
  EXPECT_EQ(raw->closes, 1);
  EXPECT_EQ(morv_test::run(hooked.aexit()), std::nullopt);
  EXPECT_EQ(raw->exits, 0);
}

// The no-op hook replaces close() but not the raw client's aexit(). Closing first still marks the
// wrapper closed, with neither raw method called.
TEST(HookedClientTest, NoopHookStillUsesTheRawExit) {
  auto raw = std::make_shared<OwnScope>();
  mcm::HookedClient<OwnScope> hooked(raw, mcm::noop_hook<OwnScope>);
  morv_test::run(hooked.aexit());
  EXPECT_EQ(raw->exits, 1);
  EXPECT_TRUE(hooked.is_closed());

  auto other = std::make_shared<OwnScope>();
  mcm::HookedClient<OwnScope> closed_first(other, mcm::noop_hook<OwnScope>);
  morv_test::run(closed_first.close());
  EXPECT_EQ(other->closes, 0);
  EXPECT_EQ(other->exits, 0);
  EXPECT_TRUE(closed_first.is_closed());
}

TEST(HookedClientTest, ScopeWithoutRawExitClosesThroughTheHook) {
  auto raw = std::make_shared<AsyncClose>();
  mcm::HookedClient<AsyncClose> hooked(raw);
  // The error passed in is not rethrown by aexit(); nullopt leaves its fate to the caller.
  EXPECT_EQ(morv_test::run(hooked.aexit(std::make_exception_ptr(std::runtime_error("x")))),
            std::nullopt);
  EXPECT_EQ(raw->calls, 1);
  EXPECT_TRUE(hooked.is_closed());
}

TEST(HookedClientTest, FailingRawExitLeavesTheWrapperOpen) {
  auto raw = std::make_shared<FailingScope>();
  mcm::HookedClient<FailingScope> hooked(raw);
  EXPECT_THROW(morv_test::run(hooked.aexit()), std::runtime_error);
  EXPECT_FALSE(hooked.is_closed());
  EXPECT_THROW(morv_test::run(hooked.aexit()), std::runtime_error);
  // Two exits show that the failed first one did not mark the wrapper closed.
  EXPECT_EQ(raw->exits, 2);
}

TEST(HookedClientTest, ForwardsToTheRawClient) {
  auto raw = std::make_shared<NoClose>();
  mcm::HookedClient<NoClose> hooked(raw, mcm::noop_hook<NoClose>);
  hooked->used = 3;
  EXPECT_EQ(raw->used, 3);
  EXPECT_EQ(hooked.raw_client(), raw);
}
