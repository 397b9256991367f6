/*
 * Tests how a session starts, retries and winds down a conversation, using scripted streamers and
 * an echoing provider. `ScriptInput` queues its lines, `EchoSession` turns them into output, and
 * `Collector` records that output and sets an event which lets the script go on to end the
 * conversation. The streamers write their life-cycle steps into a shared `Trace`, from which the
 * tests read the order of initialising, cancelling and closing. `RecordingSession` leaves the
 * conversation out where only the defaults, checks and retries of `start` matter.
 */
#include "morv_inference/realtime_session/realtime_session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using morv_core::AsyncEvent;
using schema::RealtimeActivityType;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

using Trace = std::vector<std::string>;

// Puts its lines, waits until the echo of the last one was seen, then ends
// the conversation (or waits for ever without `terminate`).
class ScriptInput : public input_streamer::BaseInputStreamer {
 public:
  // Holds the trace by reference and `seen` as a plain pointer, so both must outlive the streamer.
  // A null `seen` means that the script does not wait for any echo.
  ScriptInput(std::string name, Trace& trace, std::vector<std::string> lines, AsyncEvent* seen,
              bool terminate)
      : name_(std::move(name)),
        trace_(trace),
        lines_(std::move(lines)),
        seen_(seen),
        terminate_(terminate) {}

  // The step is recorded before the possible failure, so the trace shows attempts. On failure the
  // base class is not reached, and the streamer stays without state and queue.
  awaitable<void> initialize(std::shared_ptr<RealtimeState> state,
                             std::shared_ptr<RealtimeEventQueue> queue) override {
    trace_.push_back("init " + name_);
    if (fail_initialize) {
      throw morv_core::RuntimeError("no device");
    }
    co_await BaseInputStreamer::initialize(std::move(state), std::move(queue));
  }
  // Ends only by an exception: its own failure or a cancellation from outside. Waiting for `seen`
  // before queuing the termination matters, because ending the conversation cancels the tasks and
  // could cut off echoes still on their way.
  awaitable<void> stream_input() override {
    _validate_initialization();
    try {
      for (const std::string& line : lines_) {
        co_await input_queue->put(RealtimeEvent::input_text(line));
      }
      if (fail_streaming) {
        throw morv_core::RuntimeError("stream broke");
      }
      if (seen_ != nullptr) {
        co_await seen_->wait();
      }
      if (terminate_) {
        co_await input_queue->put(RealtimeEvent::activity("termination"));
      }
      // Nothing ever sets this event, so the task stays pending until it is cancelled, like a
      // device that simply has no more input.
      AsyncEvent never;
      co_await never.wait();
    } catch (...) {
      // Only cancellations go into the trace. The exception is thrown on in either case, since
      // swallowing it would make the task look as if it had finished normally.
      if (morv_core::is_cancellation(std::current_exception())) {
        trace_.push_back("cancelled " + name_);
      }
      throw;
    }
  }
  // Recorded before the base class closes, so the entry appears even for a streamer that was never
  // initialised.
  awaitable<void> close() override {
    trace_.push_back("close " + name_);
    co_await BaseInputStreamer::close();
  }
  std::string class_name() const override { return "ScriptInput"; }

  bool fail_initialize = false;
  bool fail_streaming = false;

 private:
  std::string name_;
  Trace& trace_;
  std::vector<std::string> lines_;
  AsyncEvent* seen_;
  bool terminate_;
};

class Collector : public output_streamer::BaseOutputStreamer {
 public:
  // `expected` is the number of events after which `seen` is set; with a null `seen` it has no
  // effect.
  Collector(Trace& trace, AsyncEvent* seen = nullptr, std::size_t expected = 0)
      : trace_(trace), seen_(seen), expected_(expected) {}
  awaitable<void> initialize(std::shared_ptr<RealtimeState> state) override {
    trace_.push_back("init out");
    co_await BaseOutputStreamer::initialize(std::move(state));
  }
  awaitable<void> handle(const RealtimeEvent& event) override {
    _validate_initialization();
    // Stored before the event is set, so whoever wakes up from `seen` finds the complete list.
    texts.push_back(event.text());
    if (seen_ != nullptr && texts.size() == expected_) {
      seen_->set();
    }
    co_return;
  }
  awaitable<void> close() override {
    trace_.push_back("close out");
    co_await BaseOutputStreamer::close();
  }
  std::string class_name() const override { return "Collector"; }
  std::vector<std::string> texts;

 private:
  Trace& trace_;
  AsyncEvent* seen_;
  std::size_t expected_;
};

// A provider that echoes every input text as output text.
class EchoSession : public BaseRealtimeSession {
 public:
  using BaseRealtimeSession::BaseRealtimeSession;
  // Counts calls of `_start` over all retries; the derived flaky session uses it to recognise its
  // first attempt.
  int attempts = 0;

 protected:
  // Input events pass from the input queue through the send loop, which puts an echo on the output
  // queue, and from there through the output loop to the streamers. Both queues are created inside
  // the conversation, so a retry does not see leftovers of the attempt before. A conversation that
  // ends by termination comes back as a cancellation, which the last call turns into a normal
  // return.
  awaitable<void> _start(InputStreamers inputs, OutputStreamers outputs,
                         std::shared_ptr<RealtimeState> state) override {
    ++attempts;
    // Kept in a named variable because a coroutine made from a lambda reaches its captures through
    // the lambda object, which must live until the coroutine is done. The captured parameters live
    // in the frame of `_start`, which waits below.
    std::function<awaitable<void>()> conversation = [&]() -> awaitable<void> {
      auto input = std::make_shared<RealtimeEventQueue>();
      auto output = std::make_shared<RealtimeEventQueue>();
      internal::ConversationLoops loops;
      // Captures the queues by reference; that holds because this frame stays suspended in
      // `run_conversation` while the loops run.
      loops.send_loop = [&]() {
        return internal::send_until_termination(
            *input, [&](RealtimeEvent event) -> awaitable<void> {
              co_await output->put(RealtimeEvent::output_text("echo " + event.text()));
            });
      };
      loops.output_loop = [&]() { return internal::stream_output(*output, outputs, *state, true); };
      co_await internal::run_conversation(inputs, outputs, state, input, std::move(loops));
    };
    co_await internal::end_normally_on_cancellation(_logger, conversation);
  }
};

// Records what `_start` was given and returns or fails.
class RecordingSession : public BaseRealtimeSession {
 public:
  using BaseRealtimeSession::BaseRealtimeSession;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::shared_ptr<RealtimeState>> states;
  bool fail = false;

 protected:
  // Records the state before it may fail, so the length of `states` equals the number of attempts.
  awaitable<void> _start(InputStreamers in, OutputStreamers out,
                         std::shared_ptr<RealtimeState> state) override {
    for (const auto& streamer : in) {
      inputs.push_back(streamer->class_name());
    }
    for (const auto& streamer : out) {
      outputs.push_back(streamer->class_name());
    }
    states.push_back(state);
    if (fail) {
      throw morv_core::RuntimeError("provider down");
    }
    co_return;
  }
};

// One empty list is enough for the error, whether the other one is missing, filled or empty too.
// An empty list is not the same as a missing one, which gets the default streamer.
TEST(BaseRealtimeSession, EmptyListsAreRejectedBeforeAnything) {
  RecordingSession session;
  Trace trace;
  InputStreamers some{std::make_shared<ScriptInput>("a", trace, Trace{}, nullptr, false)};
  for (auto [inputs, outputs] : {std::pair{std::optional<InputStreamers>(InputStreamers{}),
                                           std::optional<OutputStreamers>()},
                                 std::pair{std::optional<InputStreamers>(some),
                                           std::optional<OutputStreamers>(OutputStreamers{})},
                                 std::pair{std::optional<InputStreamers>(InputStreamers{}),
                                           std::optional<OutputStreamers>(OutputStreamers{})}}) {
    try {
      morv_test::run(session.start(inputs, outputs));
      ADD_FAILURE();
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(), "IO streamers cannot be empty.");
    }
  }
  // Nothing was recorded, so the check comes before the provider is started.
  EXPECT_TRUE(session.states.empty());
}

// The three calls add to the same lists, so position 0, 1 and 2 belong to the first, second and
// third `start`. Only the side that was left out is filled in.
TEST(BaseRealtimeSession, MissingListsGetTheDefaultStreamers) {
  RecordingSession session;
  Trace trace;
  InputStreamers mine{std::make_shared<ScriptInput>("a", trace, Trace{}, nullptr, false)};
  morv_test::run(session.start());
  morv_test::run(session.start(mine));
  morv_test::run(session.start(std::nullopt, OutputStreamers{std::make_shared<Collector>(trace)}));
  EXPECT_EQ(session.inputs, (std::vector<std::string>{"KeyboardInputStreamer", "ScriptInput",
                                                      "KeyboardInputStreamer"}));
  EXPECT_EQ(session.outputs, (std::vector<std::string>{"ConsoleOutputStreamer",
                                                       "ConsoleOutputStreamer", "Collector"}));
  ASSERT_EQ(session.states.size(), 3u);
  // Compares pointers: each `start` makes a state of its own, unlike the attempts within one
  // `start`, which share one.
  EXPECT_NE(session.states[0], session.states[1]);
  EXPECT_FALSE(session.states[1]->interruption);
}

TEST(BaseRealtimeSession, DefaultRetryMakesOneBoundedAttempt) {
  RecordingSession session;
  EXPECT_EQ(session.retry_config.timeout, 3600.0);
  EXPECT_EQ(session.retry_config.max_retries, 0);
  session.fail = true;
  EXPECT_THROW(morv_test::run(session.start()), morv_core::RuntimeError);
  // Zero retries still means one attempt.
  EXPECT_EQ(session.states.size(), 1u);

  // Two retries on top of the first attempt give the three states expected below. The tiny delay
  // only keeps the test quick.
  morv_core::RetryConfig retries;
  retries.max_retries = 2;
  retries.base_delay = 0.001;
  RecordingSession retried(retries);
  EXPECT_EQ(retried.retry_config.max_retries, 2);
  retried.fail = true;
  EXPECT_THROW(morv_test::run(retried.start()), morv_core::RuntimeError);
  // Every attempt got the same state.
  ASSERT_EQ(retried.states.size(), 3u);
  EXPECT_EQ(retried.states[0], retried.states[2]);
}

// The collector expects two texts, so "echo there" sets `seen`, and `first` then queues the
// termination. `idle` would wait for ever, which shows that the other tasks are stopped too.
TEST(Conversation, TerminationEndsNormallyAfterTasksStopAndStreamersClose) {
  morv_core::LogCapture capture;
  Trace trace;
  AsyncEvent seen;
  auto first = std::make_shared<ScriptInput>("first", trace, Trace{"hi", "there"}, &seen, true);
  auto idle = std::make_shared<ScriptInput>("idle", trace, Trace{}, nullptr, false);
  auto collector = std::make_shared<Collector>(trace, &seen, 2);
  EchoSession session;
  morv_test::run(session.start(InputStreamers{first, idle}, OutputStreamers{collector}));
  EXPECT_EQ(collector->texts, (std::vector<std::string>{"echo hi", "echo there"}));
  // Initialised in list order, then every task stopped before any streamer
  // is closed, inputs first.
  const Trace expected_head{"init first", "init idle", "init out"};
  // Guards the iterator arithmetic below, which takes three entries from either end.
  ASSERT_GE(trace.size(), 7u);
  EXPECT_EQ(Trace(trace.begin(), trace.begin() + 3), expected_head);
  EXPECT_EQ(Trace(trace.end() - 3, trace.end()), (Trace{"close first", "close idle", "close out"}));
  // Searching only in front of the last three entries proves that the cancellation came before any
  // close. The order of the two cancellations is left open.
  EXPECT_NE(std::find(trace.begin(), trace.end() - 3, "cancelled first"), trace.end() - 3);
  EXPECT_NE(std::find(trace.begin(), trace.end() - 3, "cancelled idle"), trace.end() - 3);
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kInfo, "Conversation ended successfully."));
  // Closing drops the streamer's hold on the state.
  EXPECT_EQ(first->state, nullptr);
}

TEST(Conversation, FailingTaskIsGatheredAndEveryStreamerStillCloses) {
  Trace trace;
  auto broken = std::make_shared<ScriptInput>("broken", trace, Trace{}, nullptr, false);
  broken->fail_streaming = true;
  auto idle = std::make_shared<ScriptInput>("idle", trace, Trace{}, nullptr, false);
  EchoSession session;
  try {
    morv_test::run(session.start(InputStreamers{broken, idle},
                                 OutputStreamers{std::make_shared<Collector>(trace)}));
    ADD_FAILURE();
  } catch (const morv_core::ExceptionGroup& group) {
    // The group holds the one real failure; the cancellation of the idle sibling that follows from
    // it is not listed.
    ASSERT_EQ(group.exceptions().size(), 1u);
    EXPECT_EQ(morv_core::exception_type_name(group.exceptions()[0]), "RuntimeError");
  }
  EXPECT_EQ(Trace(trace.end() - 3, trace.end()),
            (Trace{"close broken", "close idle", "close out"}));
}

TEST(Conversation, FailedInitialisationStillClosesEveryStreamer) {
  Trace trace;
  auto broken = std::make_shared<ScriptInput>("broken", trace, Trace{}, nullptr, false);
  broken->fail_initialize = true;
  auto never = std::make_shared<ScriptInput>("never", trace, Trace{}, nullptr, false);
  EchoSession session;
  EXPECT_THROW(morv_test::run(session.start(InputStreamers{broken, never},
                                            OutputStreamers{std::make_shared<Collector>(trace)})),
               morv_core::ExceptionGroup);
  // The failure stops initialisation at once, so there is no "init never". The streamers that were
  // not reached are closed all the same, so `close` has to cope with one that was never
  // initialised.
  EXPECT_EQ(trace, (Trace{"init broken", "close broken", "close never", "close out"}));
  EXPECT_EQ(session.attempts, 1);
}

// Its first attempt leaves the interruption flag up and fails.
class FlakyEchoSession : public EchoSession {
 public:
  using EchoSession::EchoSession;

 protected:
  // The first attempt fails before any streamer is touched. Later ones go to the echo session,
  // which raises `attempts` itself, so two attempts give a count of 2.
  awaitable<void> _start(InputStreamers inputs, OutputStreamers outputs,
                         std::shared_ptr<RealtimeState> state) override {
    if (attempts == 0) {
      ++attempts;
      co_await state->set_interruption(true);
      throw morv_core::RuntimeError("dropped");
    }
    co_await EchoSession::_start(std::move(inputs), std::move(outputs), std::move(state));
  }
};

// The attempts share one state, so a flag left up by the first would reach the second. The output
// loop would then drop "echo hi", `seen` would never be set, and the script would never end the
// conversation.
TEST(Conversation, EveryAttemptStartsWithTheInterruptionFlagDown) {
  Trace trace;
  AsyncEvent seen;
  morv_core::RetryConfig retries;
  retries.max_retries = 1;
  retries.base_delay = 0.001;
  FlakyEchoSession session(retries);
  auto collector = std::make_shared<Collector>(trace, &seen, 1);
  morv_test::run(session.start(
      InputStreamers{std::make_shared<ScriptInput>("a", trace, Trace{"hi"}, &seen, true)},
      OutputStreamers{collector}));
  EXPECT_EQ(session.attempts, 2);
  EXPECT_EQ(collector->texts, (std::vector<std::string>{"echo hi"}));
}

// The script has no termination to send, so only the caller can end this conversation. `seen` is
// set by the first echo, which makes sure that the cancellation hits a conversation already under
// way.
TEST(Conversation, CallerCancellationStillCancelsAfterClosingEverything) {
  morv_core::LogCapture capture;
  Trace trace;
  AsyncEvent seen;
  auto input = std::make_shared<ScriptInput>("a", trace, Trace{"hi"}, nullptr, false);
  auto collector = std::make_shared<Collector>(trace, &seen, 1);
  EchoSession session;
  bool cancelled = false;
  morv_test::run(morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
    auto running = group.spawn(
        [&] { return session.start(InputStreamers{input}, OutputStreamers{collector}); });
    co_await seen.wait();
    running.cancel();
    try {
      co_await running.wait();
    } catch (...) {
      // Unlike a termination from within, which ends `start` normally, a cancellation by the
      // caller must still come out as one. The closing entries and the log line checked below are
      // nevertheless the same as for a normal end.
      cancelled = morv_core::is_cancellation(std::current_exception());
    }
  }));
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(Trace(trace.end() - 2, trace.end()), (Trace{"close a", "close out"}));
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kInfo, "Conversation ended successfully."));
}

// Five events are queued while the flag is up. "stale" and "stale input" are dropped, both
// activities pass, and by the time "fresh" is handled the flag is down again, so three texts
// arrive.
TEST(Conversation, OutputLoopDropsOutputWhileInterrupted) {
  Trace trace;
  auto collector = std::make_shared<Collector>(trace);
  auto state = std::make_shared<RealtimeState>();
  RealtimeEventQueue output;
  morv_test::run(collector->initialize(state));
  output.put_nowait(RealtimeEvent::output_text("stale"));
  output.put_nowait(RealtimeEvent::input_text("stale input"));
  output.put_nowait(RealtimeEvent::activity("text_complete"));
  output.put_nowait(RealtimeEvent::activity("interruption"));
  output.put_nowait(RealtimeEvent::output_text("fresh"));
  // Raised before the loop is spawned, so the very first event already meets the flag.
  state->interruption = true;
  OutputStreamers outputs{collector};
  morv_test::run(morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
    auto loop = group.spawn([&] { return internal::stream_output(output, outputs, *state, true); });
    // The output loop goes on waiting once the queue is empty, so the test counts the texts and
    // then cancels it. Yielding gives the loop its turns; without that the count could not change.
    while (collector->texts.size() < 3) {
      co_await morv_core::yield_now();
    }
    loop.cancel();
  }));
  EXPECT_EQ(collector->texts, (std::vector<std::string>{"text_complete", "interruption", "fresh"}));
  EXPECT_FALSE(state->interruption);
}

}  // namespace
}  // namespace morv_inference::realtime_session
