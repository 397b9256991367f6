/*
 * Drives the input and output streamer bases through small concrete subclasses and checks their
 * lifecycle. Use before initialize fails, initialize binds the shared state and, on the input
 * side, a queue, and close drops them again. The input side also offers a termination check that a
 * streaming loop awaits on each pass, which ends the loop with a cancellation once the state is
 * flagged.
 */
#include <gtest/gtest.h>

#include <memory>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

class CountingInput : public input_streamer::BaseInputStreamer {
 public:
  awaitable<void> stream_input() override {
    _validate_initialization();
    for (;;) {
      // This check is the loop's way out. The second pass sets the flag, so the third check throws
      // before the increment and passes stays at 2.
      co_await _check_termination();
      ++passes;
      if (passes == 2) {
        state->set_terminated();
      }
    }
  }
  std::string class_name() const override { return "CountingInput"; }
  awaitable<void> check() { return _check_termination(); }
  void validate() const { _validate_initialization(); }
  int passes = 0;
};

class WithMessage : public CountingInput {
 public:
  // Set in the constructor so that it is already there when initialize logs the start line.
  WithMessage() { _additional_message = "Listening."; }
  std::string class_name() const override { return "WithMessage"; }
};

class NullOutput : public output_streamer::BaseOutputStreamer {
 public:
  awaitable<void> handle(const schema::RealtimeEvent&) override {
    // The body starts only when the coroutine is awaited, so a failed validation surfaces from run
    // and not from the call to handle.
    _validate_initialization();
    co_return;
  }
  std::string class_name() const override { return "NullOutput"; }
};

// Passes only on an AttributeError with the exact text, such as "'NullOutput' is not
// initialized."; an exception of another type escapes and fails the test.
void expect_not_initialized(const std::function<void()>& call, const std::string& name) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const morv_core::AttributeError& error) {
    EXPECT_EQ(error.what(), "'" + name + "' is not initialized.");
  }
}

TEST(BaseInputStreamer, InitializeValidateAndCloseFollowTheLifecycle) {
  morv_core::LogCapture capture;
  WithMessage streamer;
  expect_not_initialized([&] { streamer.validate(); }, "WithMessage");
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(streamer.initialize(state, queue));
  streamer.validate();  // an empty queue counts as set
  EXPECT_EQ(streamer.state, state);
  auto second = std::make_shared<RealtimeEventQueue>();
  // Initializing again without a close swaps in the new queue and logs the start line again, hence
  // the count of 2.
  morv_test::run(streamer.initialize(state, second));
  EXPECT_EQ(streamer.input_queue, second);
  EXPECT_EQ(capture.count(morv_core::LogLevel::kInfo, "Starting 'WithMessage'. Listening."), 2u);
  morv_test::run(streamer.close());
  // A second close must be accepted even though the pointers are already gone.
  morv_test::run(streamer.close());
  EXPECT_EQ(streamer.state, nullptr);
  EXPECT_EQ(streamer.input_queue, nullptr);
  expect_not_initialized([&] { streamer.validate(); }, "WithMessage");
}

TEST(BaseInputStreamer, StartLineEndsWithABlankWithoutMessage) {
  morv_core::LogCapture capture;
  CountingInput streamer;
  morv_test::run(streamer.initialize(std::make_shared<RealtimeState>(),
                                     std::make_shared<RealtimeEventQueue>()));
  // The blank that separates the additional message stays even when there is none, so the whole
  // line is compared.
  EXPECT_EQ(capture.messages(morv_core::LogLevel::kInfo),
            std::vector<std::string>{"Starting 'CountingInput'. "});
}

TEST(BaseInputStreamer, TerminationCheckCancelsOnceTheFlagIsSet) {
  CountingInput streamer;
  auto state = std::make_shared<RealtimeState>();
  morv_test::run(streamer.initialize(state, std::make_shared<RealtimeEventQueue>()));
  morv_test::run(streamer.check());
  std::exception_ptr outcome;
  try {
    morv_test::run(streamer.stream_input());
  } catch (...) {
    // Holds the exception as a pointer because is_cancellation classifies it without the test
    // naming a type.
    outcome = std::current_exception();
  }
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
  EXPECT_EQ(streamer.passes, 2);
  morv_test::run(streamer.close());
  // After close there is no state to consult, so the check reports an uninitialized streamer
  // instead of a cancellation.
  EXPECT_THROW(morv_test::run(streamer.check()), morv_core::AttributeError);
}

TEST(BaseOutputStreamer, ChecksTheStateAlone) {
  NullOutput streamer;
  schema::RealtimeEvent event = schema::RealtimeEvent::output_text("x");
  expect_not_initialized([&] { morv_test::run(streamer.handle(event)); }, "NullOutput");
  // The output side needs no queue; the state alone makes it valid.
  morv_test::run(streamer.initialize(std::make_shared<RealtimeState>()));
  morv_test::run(streamer.handle(event));
  morv_test::run(streamer.close());
  morv_test::run(streamer.close());
  expect_not_initialized([&] { morv_test::run(streamer.handle(event)); }, "NullOutput");
}

}  // namespace
}  // namespace morv_inference::realtime_session
