// The checks that every provider invoker's three client modes share, against
// a loopback server that counts connections.
//
//   morv_test::expect_a_client_per_call(server.http(), {
//       [&]() -> boost::asio::awaitable<void> { co_await invoker->invoke(hi); },
//       [&]() -> boost::asio::awaitable<void> {
//         EXPECT_NE(co_await morv_test::awaited_error_of<RateLimitError>(invoker->invoke(hi)),
//                   "<no error>");
//       }});
//   morv_test::expect_one_kept_client(*persistent, &server.http());
//   morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
//
// Each runs its calls on one io_context, so that every close the server sees
// is a client's, never the end of a context. The server's routes must answer
// every call of a kept or shared client. `http` may be null for a server
// whose connections are not counted (gRPC): the checks on the clients still
// run. Failures are reported through GoogleTest; an unexpected error of a
// call propagates.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace morv_test {

using ClientModeCall = std::function<boost::asio::awaitable<void>()>;

namespace client_modes_detail {

// An emitter whose handler collects the events of a streamed call; none for
// a standard one.
inline std::optional<morv_core::EventEmitter> emitter_for(bool streamed) {
  if (!streamed) {
    return std::nullopt;
  }
  return morv_core::EventEmitter({std::make_shared<morv_core::CollectingEventHandler>()});
}

}  // namespace client_modes_detail

// A call of `invoker` with the input "Hi" that must answer (with `text`,
// when given), streamed to an event handler when `streamed`.
template <class Invoker>
ClientModeCall answering_call(Invoker& invoker, std::optional<std::string> text = std::nullopt,
                              bool streamed = false) {
  return [&invoker, text = std::move(text), streamed]() -> boost::asio::awaitable<void> {
    const auto emitter = client_modes_detail::emitter_for(streamed);
    const auto output = co_await invoker.invoke(morv_inference::schema::LMInput(std::string("Hi")),
                                                std::nullopt, emitter);
    if (text) {
      EXPECT_EQ(output.text(), *text);
    }
  };
}

// The same, for a call that must fail with `Error`.
template <class Error, class Invoker>
ClientModeCall failing_call(Invoker& invoker, bool streamed = false) {
  return [&invoker, streamed]() -> boost::asio::awaitable<void> {
    const auto emitter = client_modes_detail::emitter_for(streamed);
    bool failed = false;
    try {
      co_await invoker.invoke(morv_inference::schema::LMInput(std::string("Hi")), std::nullopt,
                              emitter);
    } catch (const Error&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << "no " << typeid(Error).name();
  };
}

// Ephemeral mode: each call, answered or failed, opens one connection of its
// own, which its client closes when the call ends.
inline void expect_a_client_per_call(FakeHttpServer& http,
                                     const std::vector<ClientModeCall>& calls) {
  const std::size_t before = http.accept_count();
  run([&]() -> boost::asio::awaitable<void> {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      co_await calls[i]();
      EXPECT_EQ(http.accept_count(), before + i + 1) << "call " << i;
      EXPECT_TRUE(http.wait_for_closed(before + i + 1)) << "call " << i;
    }
  }());
}

// Persistent mode: the client is built with the invoker, serves every call
// on one connection (`between`, when given, runs after the first call: a
// failing call, say), is closed and forgotten by a release (a second release
// has nothing left to close), and the next call builds a new one.
template <class Invoker>
void expect_one_kept_client(Invoker& invoker, FakeHttpServer* http,
                            const ClientModeCall& between = nullptr) {
  const auto first = invoker.client();
  ASSERT_NE(first, nullptr);
  const std::size_t before = http ? http->accept_count() : 0;
  auto hi = [] { return morv_inference::schema::LMInput(std::string("Hi")); };
  run([&]() -> boost::asio::awaitable<void> {
    co_await invoker.invoke(hi());
    if (between) {
      co_await between();
    }
    co_await invoker.invoke(hi());
    EXPECT_EQ(invoker.client(), first);
    EXPECT_FALSE(first->is_closed());
    if (http) {
      EXPECT_EQ(http->accept_count(), before + 1);
    }
    co_await invoker.release_resources();
    EXPECT_TRUE(first->is_closed());
    EXPECT_EQ(invoker.client(), nullptr);
    if (http) {
      EXPECT_TRUE(http->wait_for_closed(before + 1));
    }
    co_await invoker.release_resources();

    co_await invoker.invoke(hi());
    const auto rebuilt = invoker.client();
    EXPECT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    if (http) {
      EXPECT_EQ(http->accept_count(), before + 2);
    }
    co_await invoker.release_resources();
    if (rebuilt) {
      EXPECT_TRUE(rebuilt->is_closed());
    }
    if (http) {
      EXPECT_TRUE(http->wait_for_closed(before + 2));
    }
  }());
}

// Shared mode: two invokers built with one manager's configuration hold one
// client on one connection; an invoker's release leaves it to the manager,
// whose release closes it.
template <class Invoker>
void expect_one_shared_client(Invoker& first, Invoker& second,
                              morv_inference::client_management::ClientManager& manager,
                              FakeHttpServer* http) {
  const auto client = first.client();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(second.client(), client);
  const std::size_t before = http ? http->accept_count() : 0;
  auto hi = [] { return morv_inference::schema::LMInput(std::string("Hi")); };
  run([&]() -> boost::asio::awaitable<void> {
    co_await first.invoke(hi());
    co_await second.invoke(hi());
    co_await first.release_resources();
    EXPECT_FALSE(client->is_closed());
    EXPECT_EQ(first.client(), client);
    co_await first.invoke(hi());
    if (http) {
      EXPECT_EQ(http->accept_count(), before + 1);
    }
    co_await manager.release_resources();
    EXPECT_TRUE(client->is_closed());
    if (http) {
      EXPECT_TRUE(http->wait_for_closed(before + 1));
    }
  }());
}

}  // namespace morv_test
