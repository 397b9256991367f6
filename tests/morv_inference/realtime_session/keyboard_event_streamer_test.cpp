/*
 * Runs the keyboard and event input streamers against real pipes and in-memory queues.
 * `type_lines` feeds a text through a `TypedInput` pipe, takes the streamer through initialize,
 * stream_input and close on one loop, and returns the queued events, the error that ended
 * streaming and the terminated flag. `texts` flattens those events so that a test can compare them
 * as one list. Both streamers need `initialize` before they can stream or take events, and the
 * tests check the failure as well as the working order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/event_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/keyboard_input_streamer.hpp"
#include "tests/morv_inference/realtime_session/realtime_fixtures.hpp"

namespace morv_inference::realtime_session::input_streamer {
namespace {

using boost::asio::awaitable;
using morv_test::realtime::stream_all;
using schema::RealtimeActivityType;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

// The read end of a pipe holding `text`; the write end is closed unless kept.
class TypedInput {
 public:
  // The text is written before anyone reads, so it has to fit in the pipe's buffer or this
  // constructor would block. Closing the write end afterwards is what lets a reader see end of
  // input after the last line.
  explicit TypedInput(const std::string& text, bool keep_open = false) {
    if (::pipe(fds_) != 0) {
      throw std::runtime_error("pipe");
    }
    if (!text.empty() && ::write(fds_[1], text.data(), text.size()) < 0) {
      throw std::runtime_error("write");
    }
    if (!keep_open) {
      close_writer();
    }
  }
  ~TypedInput() {
    ::close(fds_[0]);
    close_writer();
  }
  int reader() const { return fds_[0]; }
  void close_writer() {
    // The -1 marker makes a second call do nothing. The destructor can therefore follow an earlier
    // close without closing a descriptor number that has since been given to something else.
    if (fds_[1] >= 0) {
      ::close(fds_[1]);
      fds_[1] = -1;
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

struct KeyboardRun {
  std::vector<RealtimeEvent> events;
  std::exception_ptr error;
  bool terminated = false;
};

KeyboardRun type_lines(const std::string& text, std::string quit = "/quit") {
  // Declared before the loop and the streamer, so the descriptor being read stays open until both
  // are destroyed.
  TypedInput input(text);
  morv_test::realtime::Loop loop;
  KeyboardInputStreamer keyboard(std::move(quit), input.reader());
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  loop.run(keyboard.initialize(state, queue));
  // `stream_all` catches whatever ends the stream and returns it, so `close` below is reached
  // after a failure too.
  auto run = stream_all(keyboard, queue, &loop);
  loop.run(keyboard.close());
  EXPECT_EQ(keyboard.state, state);  // close keeps state and queue
  return {run.events, run.error, state->get_terminated()};
}

std::vector<std::string> texts(const std::vector<RealtimeEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    out.push_back(std::string(morv_core::to_string(event.type)) + ":" + event.text());
  }
  return out;
}

TEST(KeyboardInputStreamer, LinesFromAPipeEndWithQuit) {
  morv_core::LogCapture capture;
  // "hello" is queued, and the empty and the blank line are skipped. " /quit" keeps its leading
  // space, does not match and goes out as text. "/QUIT" matches despite its case, so the last line
  // is not sent.
  KeyboardRun run = type_lines("hello\n\n   \n /quit\n/QUIT\nnever sent\n");
  EXPECT_TRUE(morv_core::is_cancellation(run.error));
  EXPECT_TRUE(run.terminated);
  EXPECT_EQ(texts(run.events),
            (std::vector<std::string>{"input:hello", "input: /quit", "activity:termination"}));
  EXPECT_TRUE(run.events.back().is_activity(RealtimeActivityType::kTermination));
  EXPECT_TRUE(
      capture.contains(morv_core::LogLevel::kInfo, "Type '/quit' to end the conversation."));
  EXPECT_TRUE(capture.contains(
      morv_core::LogLevel::kInfo,
      "Starting 'KeyboardInputStreamer'. Type and press Enter to send a message."));
}

TEST(KeyboardInputStreamer, QuitCommandWithCapitalsNeverMatches) {
  KeyboardRun run = type_lines("/Stop\n/stop\n");
  EXPECT_EQ(texts(run.events), (std::vector<std::string>{"input:/Stop", "input:/stop"}));
  // The pipe then ends: a failed read that ends the conversation.
  try {
    std::rethrow_exception(run.error);
  } catch (const morv_core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Failed to read keyboard input: end of input");
  }
  // A failed read raises the flag as well, although no termination activity was queued: the list
  // above holds just the two lines.
  EXPECT_TRUE(run.terminated);
}

TEST(KeyboardInputStreamer, TerminationElsewhereEndsAPendingRead) {
  // With no text and the write end held open, the read neither yields a line nor ends, so
  // something other than input has to finish it.
  TypedInput input("", true);
  KeyboardInputStreamer keyboard("/quit", input.reader());
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  std::exception_ptr outcome;
  morv_test::run(morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
    co_await keyboard.initialize(state, queue);
    auto reader = group.spawn([&] { return keyboard.stream_input(); });
    // Gives the spawned task a turn, so that the flag goes up after streaming has begun.
    co_await morv_core::yield_now();
    state->set_terminated();
    try {
      co_await reader.wait();
    } catch (...) {
      // Stored because a coroutine may not `co_await` inside a handler; `close` follows after the
      // block.
      outcome = std::current_exception();
    }
    co_await keyboard.close();
  }));
  EXPECT_TRUE(morv_core::is_cancellation(outcome));
  // The flag was set elsewhere, so the streamer queues no termination event of its own.
  EXPECT_TRUE(queue->empty());
}

TEST(KeyboardInputStreamer, StreamingBeforeInitializeFails) {
  morv_core::LogCapture capture;
  KeyboardInputStreamer keyboard;
  try {
    morv_test::run(keyboard.stream_input());
    ADD_FAILURE();
  } catch (const morv_core::AttributeError& error) {
    EXPECT_STREQ(error.what(), "'KeyboardInputStreamer' is not initialized.");
  }
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kInfo, "Type '/quit'"));
  // Closing is accepted on a streamer that was never initialised, and a second time after that.
  morv_test::run(keyboard.close());
  morv_test::run(keyboard.close());
}

TEST(EventInputStreamer, PushedEventsFlowUnchanged) {
  EventInputStreamer events;
  RealtimeEvent odd = RealtimeEvent::activity("termination", {{"why", "done"}});
  try {
    events.push(odd);
    ADD_FAILURE();
  } catch (const morv_core::AttributeError& error) {
    EXPECT_STREQ(error.what(), "'EventInputStreamer' is not initialized.");
  }
  morv_test::run(events.stream_input());  // nothing to do, even uninitialised
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(events.initialize(state, queue));
  events.push(RealtimeEvent::input_text("hi"));
  events.push(odd);
  // `get_nowait` gives an optional, so an empty queue would fail the comparison instead of
  // blocking.
  EXPECT_EQ(queue->get_nowait(), RealtimeEvent::input_text("hi"));
  EXPECT_EQ(queue->get_nowait(), odd);
  // The pushed termination activity only travels through the queue; pushing it does not raise the
  // state's flag.
  EXPECT_FALSE(state->get_terminated());
  morv_test::run(events.close());
  EXPECT_THROW(events.push(odd), morv_core::AttributeError);
}

}  // namespace
}  // namespace morv_inference::realtime_session::input_streamer
