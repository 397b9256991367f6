/*
 * Turns console lines into input text events until the quit command, a termination or a failed
 * read ends the loop. initialize must run first, because it creates the line prompt on the calling
 * coroutine's executor. stream_input then asks for one line at a time from
 * _read_input_with_termination_check, which runs the read and a wait on the termination flag as
 * two tasks that cancel each other. The shared state works both ways: the loop watches it, and
 * sets it itself on quitting or on a failed read.
 */
#include "morv_inference/realtime_session/input_streamer/keyboard_input_streamer.hpp"

#include <boost/asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"
#include "morv_inference/realtime_session/internal/line_prompt.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;
using schema::RealtimeActivityType;
using schema::RealtimeEvent;

namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

KeyboardInputStreamer::KeyboardInputStreamer(std::string quit_cmd, int input_descriptor)
    : quit_cmd(std::move(quit_cmd)), input_descriptor_(input_descriptor) {
  _additional_message = "Type and press Enter to send a message.";
}

// Defined here, where LinePrompt is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
KeyboardInputStreamer::~KeyboardInputStreamer() = default;

awaitable<void> KeyboardInputStreamer::initialize(
    std::shared_ptr<schema::RealtimeState> new_state,
    std::shared_ptr<schema::RealtimeEventQueue> new_input_queue) {
  co_await BaseInputStreamer::initialize(std::move(new_state), std::move(new_input_queue));
  session_ = std::make_unique<internal::LinePrompt>(co_await boost::asio::this_coro::executor,
                                                    input_descriptor_);
}

awaitable<void> KeyboardInputStreamer::stream_input() {
  _logger().info("Type '" + quit_cmd + "' to end the conversation.");
  _validate_initialization();
  for (;;) {
    std::string line = co_await _read_input_with_termination_check();
    if (is_blank(line)) {
      continue;
    }
    // Only the typed line is lowered, so quit_cmd must be in lower case to match: with "/quit",
    // typing "/QUIT" ends the conversation too.
    if (morv_core::unicode_lower(line) == quit_cmd) {
      // Queued before the flag is set, so the activity is already there when a waiter on the flag
      // wakes.
      co_await input_queue->put(RealtimeEvent::activity(RealtimeActivityType::kTermination));
      state->set_terminated();
      morv_core::throw_cancelled();
    }
    co_await input_queue->put(RealtimeEvent::input_text(std::move(line)));
  }
}

awaitable<std::string> KeyboardInputStreamer::_read_input_with_termination_check() {
  if (!session_) {
    throw morv_core::AttributeError("'" + class_name() + "' has no line prompt; initialize it.");
  }
  // Kept alive for the race, whatever happens to the members meanwhile.
  std::shared_ptr<schema::RealtimeState> shared_state = state;
  internal::LinePrompt* prompt = session_.get();
  std::optional<std::string> line;
  std::exception_ptr read_failure;
  // Whichever ends first stops the other; both have ended when the group has.
  // The handles live here, not in the body, which ends before the tasks.
  morv_core::TaskHandle reader;
  morv_core::TaskHandle flag;
  bool read_ended = false;
  bool flag_ended = false;
  std::function<awaitable<void>(morv_core::TaskGroup&)> race =
      [&](morv_core::TaskGroup& group) -> awaitable<void> {
    reader = group.spawn([&]() -> awaitable<void> {
      try {
        line = co_await prompt->read_line();
      } catch (...) {
        // Kept rather than thrown, so the read's failure does not escape into the group. A
        // cancellation by the flag task can land here as well and is sorted out after the race.
        read_failure = std::current_exception();
      }
      read_ended = true;
      flag.cancel();
    });
    flag = group.spawn([&]() -> awaitable<void> {
      co_await shared_state->wait_terminated();
      flag_ended = true;
      reader.cancel();
    });
    // A task may have ended before the other's handle existed.
    if (read_ended) {
      flag.cancel();
    }
    if (flag_ended) {
      reader.cancel();
    }
    co_return;
  };
  std::exception_ptr failure;
  try {
    co_await morv_core::with_task_group(race);
  } catch (...) {
    failure = std::current_exception();
  }
  if (shared_state->get_terminated()) {
    // The flag wins over a line read at the same moment, and over a failure.
    morv_core::throw_cancelled();
  }
  // A failure of the group itself takes precedence over one stored by the reader.
  if (!failure) {
    failure = read_failure;
  }
  if (failure) {
    shared_state->set_terminated();
    internal::raise_as_runtime_error(
        failure, "Failed to read keyboard input: " + internal::exception_message(failure));
  }
  // Set at this point: without a termination or a failure, the reader task has stored its line.
  co_return std::move(*line);
}

awaitable<void> KeyboardInputStreamer::close() {
  session_.reset();
  co_return;
}

}  // namespace morv_inference::realtime_session::input_streamer
