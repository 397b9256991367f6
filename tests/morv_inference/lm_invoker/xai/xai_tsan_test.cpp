// The ThreadSanitizer suppressions (scripts/tsan.supp) leave our own races
// with gRPC's threads visible: a stream reactor whose callbacks, on gRPC's
// threads, write fields that its caller also writes with nothing ordering
// the two must be reported. A suppression that matched gRPC's libraries
// anywhere on a stack would hide them, since every callback runs under their
// frames; so would one that matched a gRPC name anywhere in a function's
// name, since OnDone's signature names grpc::Status.
//
// The race runs in a child process (this test program again, started with
// MORV_TEST_XAI_RACE set, under the suppressions), whose reports the test
// reads; under any other build the test is skipped.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/xai/proto/chat.grpc.pb.h"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/xai_server.hpp"

namespace {

// Reads every chunk; nothing orders its callback's writes with the
// caller's.
class RacingReader final : public grpc::ClientReadReactor<xai_api::GetChatCompletionChunk> {
 public:
  void OnReadDone(bool ok) override {
    unguarded = 2;
    if (ok) {
      StartRead(&chunk);
    }
  }
  void OnDone(const grpc::Status& /*status*/) override {
    unguarded_at_end = 2;
    done = true;
    done.notify_one();
  }

  xai_api::GetChatCompletionChunk chunk;
  int unguarded = 0;
  int unguarded_at_end = 0;
  std::atomic<bool> done{false};
};

// In the child: one streamed call whose read callback races with the
// caller; ends before main, so the child never runs a test.
bool race_when_asked() {
  if (std::getenv("MORV_TEST_XAI_RACE") == nullptr) {
    return false;
  }
  morv_test::XaiServer server;
  server.chunks("xai/streams/text.jsonl");
  auto stub = xai_api::Chat::NewStub(
      grpc::CreateChannel(server.address(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // A safety net, not a timing assumption: the call ends whatever happens.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  xai_api::GetCompletionsRequest request;
  RacingReader reader;
  stub->async()->GetCompletionChunk(&context, &request, &reader);
  reader.StartRead(&reader.chunk);
  reader.StartCall();
  reader.unguarded = 1;
  reader.unguarded_at_end = 1;
  reader.done.wait(false);
  ::_exit(0);
}

const bool kRacing = race_when_asked();

#if defined(__SANITIZE_THREAD__)
// What the child wrote to its standard error.
std::string racing_child_errors(const std::string& tsan_options) {
  int errors[2];
  if (::pipe(errors) != 0) {
    return "pipe failed";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, errors[0]);
  pid_t pid = 0;
  const int spawned = xai_test::spawn_this_program(
      {"MORV_TEST_XAI_RACE=1", "TSAN_OPTIONS=" + tsan_options}, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
      output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(errors[0]);
  return output;
}
#endif

TEST(XaiThreadSanitizer, ARaceOfAReactorCallbackWithItsCallerIsReported) {
  ASSERT_FALSE(kRacing);
#if !defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "only a ThreadSanitizer build reports races";
#else
  const auto suppressions = morv_test::fixture_path("../../scripts/tsan.supp");
  const std::string errors =
      racing_child_errors("suppressions=" + suppressions.string() + " history_size=7");
  for (const std::string callback : {"OnReadDone", "OnDone"}) {
    EXPECT_THAT(errors, testing::ContainsRegex("SUMMARY: ThreadSanitizer: data race "
                                               "[^\n]*xai_tsan_test.cpp:[0-9]+ in [^\n]*" +
                                               callback))
        << callback;
  }
#endif
}

}  // namespace
