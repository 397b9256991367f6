// Many calls in each client mode against the in-process xAI service: whole
// and streamed answers, failed calls, streams that fail part-way and streams
// the caller abandons, several in flight at once. Every call must end as its
// script says, and none may take the process down: gRPC finishes a call on
// its own threads while the caller may already have dropped the client, and
// with it the channel.
//
// The same calls also go to the service run by a child process (this test
// program again, started with MORV_TEST_XAI_SERVE set): then nothing else in
// this process uses gRPC, so a client per call is all that keeps it going.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"
#include "tests/support/client_lifecycle.hpp"

namespace {

using namespace xai_test;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
namespace exceptions = morv_inference::exceptions;

constexpr const char* kAnswer = "Hello! How can I help you today?";
// Calls per mode: rounds of one kind each, every round's calls in flight at
// once, so that the service's replies (taken in order of arrival) are alike.
constexpr int kRounds = 80;
constexpr int kCallsPerRound = 4;
// Streams abandoned by their caller, one at a time, per mode.
constexpr int kAbandoned = 12;

enum class Kind { kAnswer, kFailure, kStream, kCutStream, kFailedStream };
constexpr Kind kKinds[] = {Kind::kAnswer, Kind::kFailure, Kind::kStream, Kind::kCutStream,
                           Kind::kFailedStream};

void script(morv_test::XaiServer& server, Kind kind) {
  switch (kind) {
    case Kind::kAnswer:
      server.completion("xai/completions/text.json");
      break;
    case Kind::kFailure:
      server.status(14, "upstream connect error");
      break;
    case Kind::kStream:
      server.chunks("xai/streams/text.jsonl");
      break;
    case Kind::kCutStream: {
      auto chunks = morv_test::read_json_lines("xai/streams/text.jsonl");
      chunks.resize(3);
      server.status(14, "Connection reset", std::move(chunks));
      break;
    }
    case Kind::kFailedStream:
      server.status(8, "Too many requests");
      break;
  }
}

bool streamed(Kind kind) {
  return kind == Kind::kStream || kind == Kind::kCutStream || kind == Kind::kFailedStream;
}

// ---- the service in a child process --------------------------------------

constexpr int kChildCalls = 200;

Kind child_kind(int call) {
  return kKinds[call % std::size(kKinds)];
}

// In the child: serves `kChildCalls` scripted calls, tells the parent its
// address on the descriptor MORV_TEST_XAI_SERVE names, and ends when the
// parent closes its standard input. Runs before main, so the child never
// runs a test.
bool serve_when_asked() {
  const char* descriptor = std::getenv("MORV_TEST_XAI_SERVE");
  if (descriptor == nullptr) {
    return false;
  }
  morv_test::XaiServer server;
  for (int i = 0; i < kChildCalls; ++i) {
    script(server, child_kind(i));
  }
  const std::string line = server.address() + "\n";
  const int out = std::atoi(descriptor);
  if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ::_exit(1);
  }
  ::close(out);
  char ignored;
  while (::read(STDIN_FILENO, &ignored, 1) > 0) {
  }
  ::_exit(0);
}

const bool kServing = serve_when_asked();

// The child's service, for as long as this lives.
class ChildService {
 public:
  ChildService() {
    int address_pipe[2];
    int input_pipe[2];
    if (::pipe(address_pipe) != 0 || ::pipe(input_pipe) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, address_pipe[0]);
    const int spawned = spawn_this_program(
        {"MORV_TEST_XAI_SERVE=" + std::to_string(address_pipe[1])}, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    ::close(address_pipe[1]);
    ::close(input_pipe[0]);
    input_ = input_pipe[1];
    if (spawned != 0) {
      ::close(address_pipe[0]);
      throw std::runtime_error("cannot start the service process");
    }
    char c;
    while (::read(address_pipe[0], &c, 1) == 1 && c != '\n') {
      address_ += c;
    }
    ::close(address_pipe[0]);
  }
  ~ChildService() {
    ::close(input_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ChildService(const ChildService&) = delete;
  ChildService& operator=(const ChildService&) = delete;

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  std::string address_;
};

// 1 when the call ended as `kind` says, else 0 (and a test failure).
boost::asio::awaitable<int> call(XAILMInvoker& invoker, Kind kind) {
  std::optional<morv_core::EventEmitter> emitter;
  if (streamed(kind)) {
    emitter.emplace(
        morv_core::EventEmitter({std::make_shared<morv_core::CollectingEventHandler>()}));
  }
  try {
    const LMOutput output =
        co_await invoker.invoke(LMInput(std::string("Hi")), std::nullopt, emitter);
    const bool answered = kind == Kind::kAnswer || kind == Kind::kStream;
    EXPECT_TRUE(answered) << "kind " << static_cast<int>(kind) << " answered";
    EXPECT_EQ(output.text(), kAnswer);
    co_return answered&& output.text() == kAnswer ? 1 : 0;
  } catch (const exceptions::APIConnectionError&) {
    const bool expected = kind == Kind::kFailure || kind == Kind::kCutStream;
    EXPECT_TRUE(expected) << "kind " << static_cast<int>(kind) << " lost its connection";
    co_return expected ? 1 : 0;
  } catch (const exceptions::ProviderRateLimitError&) {
    const bool expected = kind == Kind::kFailedStream;
    EXPECT_TRUE(expected) << "kind " << static_cast<int>(kind) << " was rate limited";
    co_return expected ? 1 : 0;
  }
}

// Runs every round through `invokers` in turn and returns the calls that
// ended as scripted.
int run_rounds(morv_test::XaiServer& server,
               const std::vector<std::shared_ptr<XAILMInvoker>>& invokers) {
  return morv_test::run([&]() -> boost::asio::awaitable<int> {
    int ended = 0;
    for (int round = 0; round < kRounds; ++round) {
      const Kind kind = kKinds[round % std::size(kKinds)];
      std::vector<boost::asio::awaitable<int>> calls;
      for (int i = 0; i < kCallsPerRound; ++i) {
        script(server, kind);
        calls.push_back(call(*invokers[(round + i) % invokers.size()], kind));
      }
      for (const int outcome : co_await morv_core::parallel_gather(std::move(calls))) {
        ended += outcome;
      }
    }
    co_return ended;
  }());
}

// Streams that the service holds open after two chunks until their caller
// gives up on them; each one is cancelled once it reached the service.
void abandon_streams(morv_test::XaiServer& server, XAILMInvoker& invoker) {
  auto chunks = morv_test::read_json_lines("xai/streams/text.jsonl");
  chunks.resize(2);
  for (int i = 0; i < kAbandoned; ++i) {
    server.hang(chunks);
    const std::size_t before = server.call_count();
    auto emitter = morv_core::EventEmitter({std::make_shared<morv_core::CollectingEventHandler>()});
    const auto ended = morv_test::cancelled_after_calls(
        server, invoker.invoke(LMInput(std::string("Hi")), std::nullopt, emitter), before + 1);
    EXPECT_TRUE(ended) << "abandoned stream " << i << " finished";
  }
  EXPECT_TRUE(server.wait_for_cancelled());
}

LMInvokerOptions one_attempt(LMInvokerOptions options = {}) {
  options.retry_config = Json{{"max_retries", 0}};
  return options;
}

// A client per call, each one's end the last use of gRPC in this process
// until the next call begins.
TEST(XaiStress, EphemeralClientsAloneInTheProcessSurviveManyCalls) {
  ASSERT_FALSE(kServing);
  ChildService service;
  ASSERT_FALSE(service.address().empty());
  XAIInvokerArgs args;
  args.api_key = morv_core::SecretString("xai-test-key");
  args.model_kwargs = {{"api_host", service.address()}};
  auto invoker = XAILMInvoker::create(kModel, args, one_attempt());
  const int ended = morv_test::run([&]() -> boost::asio::awaitable<int> {
    int ended = 0;
    for (int i = 0; i < kChildCalls; ++i) {
      ended += co_await call(*invoker, child_kind(i));
    }
    co_return ended;
  }());
  EXPECT_EQ(ended, kChildCalls);
}

TEST(XaiStress, EphemeralClientsSurviveManyCalls) {
  morv_test::XaiServer server;
  auto invoker = invoker_for(server, one_attempt());
  EXPECT_EQ(run_rounds(server, {invoker}), kRounds * kCallsPerRound);
  abandon_streams(server, *invoker);
}

TEST(XaiStress, APersistentClientSurvivesManyCallsAndReleases) {
  morv_test::XaiServer server;
  auto invoker = invoker_for(server, one_attempt(morv_test::with_client_config(
                                         ClientConfig::create(ClientLifecycle::kPersistent))));
  EXPECT_EQ(run_rounds(server, {invoker}), kRounds * kCallsPerRound);
  abandon_streams(server, *invoker);
  // Released while nothing is in flight, then built again by the next call.
  morv_test::run(invoker->release_resources());
  EXPECT_EQ(run_rounds(server, {invoker}), kRounds * kCallsPerRound);
  morv_test::run(invoker->release_resources());
}

TEST(XaiStress, ASharedClientSurvivesManyCallsFromTwoInvokers) {
  morv_test::XaiServer server;
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_for(server, one_attempt(morv_test::with_client_config(config)));
  auto second = invoker_for(server, one_attempt(morv_test::with_client_config(config)));
  ASSERT_EQ(first->client(), second->client());
  EXPECT_EQ(run_rounds(server, {first, second}), kRounds * kCallsPerRound);
  abandon_streams(server, *second);
  morv_test::run(manager->release_resources());
}

}  // namespace
