// Streamers for session tests: a scripted input that can wait for the far
// side before going on, and an output that records what reaches it.
//
//   auto output = std::make_shared<RecordingOutput>();
//   auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{
//       ScriptedInput::put(RealtimeEvent::input_audio(pcm)),
//       ScriptedInput::wait_for(output, 3),        // until 3 events were handled
//       ScriptedInput::put(RealtimeEvent::activity("termination"))});
//
// The input waits for ever after its last step (as a microphone would), so
// only the session ends the conversation. Both record their initialise and
// close calls in a shared trace when given one.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace morv_test::realtime {

using RealtimeTrace = std::vector<std::string>;

// Fails on the first event it is handed, as an output whose device went away.
class FailingOutput : public morv_inference::realtime_session::output_streamer::BaseOutputStreamer {
 public:
  boost::asio::awaitable<void> handle(
      const morv_inference::realtime_session::schema::RealtimeEvent&) override {
    throw morv_core::RuntimeError("the speaker is gone");
    co_return;
  }
  std::string class_name() const override { return "FailingOutput"; }
};

class RecordingOutput
    : public morv_inference::realtime_session::output_streamer::BaseOutputStreamer {
 public:
  explicit RecordingOutput(std::string name = "output", RealtimeTrace* trace = nullptr)
      : name_(std::move(name)), trace_(trace) {}

  boost::asio::awaitable<void> initialize(
      std::shared_ptr<morv_inference::realtime_session::schema::RealtimeState> state) override {
    note("init " + name_);
    co_await BaseOutputStreamer::initialize(std::move(state));
  }
  boost::asio::awaitable<void> handle(
      const morv_inference::realtime_session::schema::RealtimeEvent& event) override {
    _validate_initialization();
    events.push_back(event);
    interruption_seen.push_back(co_await state->get_interruption());
    changed_.set();
  }
  boost::asio::awaitable<void> close() override {
    note("close " + name_);
    co_await BaseOutputStreamer::close();
  }
  std::string class_name() const override { return "RecordingOutput"; }

  // Returns once at least `count` events were handled.
  boost::asio::awaitable<void> wait_for(std::size_t count) {
    while (events.size() < count) {
      changed_.clear();
      co_await changed_.wait();
    }
  }

  std::vector<morv_inference::realtime_session::schema::RealtimeEvent> events;
  // The state's interruption flag as each event was handled.
  std::vector<bool> interruption_seen;

 private:
  void note(std::string line) {
    if (trace_ != nullptr) {
      trace_->push_back(std::move(line));
    }
  }
  std::string name_;
  RealtimeTrace* trace_;
  morv_core::AsyncEvent changed_;
};

class ScriptedInput : public morv_inference::realtime_session::input_streamer::BaseInputStreamer {
 public:
  using Step = std::function<boost::asio::awaitable<void>(
      morv_inference::realtime_session::schema::RealtimeEventQueue&)>;

  static Step put(morv_inference::realtime_session::schema::RealtimeEvent event) {
    return [event](morv_inference::realtime_session::schema::RealtimeEventQueue& queue)
               -> boost::asio::awaitable<void> {
      queue.put_nowait(event);
      co_return;
    };
  }
  static Step wait_for(std::shared_ptr<RecordingOutput> output, std::size_t count) {
    return [output, count](morv_inference::realtime_session::schema::RealtimeEventQueue&)
               -> boost::asio::awaitable<void> { co_await output->wait_for(count); };
  }

  explicit ScriptedInput(std::vector<Step> steps, std::string name = "input",
                         RealtimeTrace* trace = nullptr)
      : steps_(std::move(steps)), name_(std::move(name)), trace_(trace) {}

  boost::asio::awaitable<void> initialize(
      std::shared_ptr<morv_inference::realtime_session::schema::RealtimeState> state,
      std::shared_ptr<morv_inference::realtime_session::schema::RealtimeEventQueue> queue)
      override {
    note("init " + name_);
    co_await BaseInputStreamer::initialize(std::move(state), std::move(queue));
  }
  boost::asio::awaitable<void> stream_input() override {
    _validate_initialization();
    auto queue = input_queue;
    for (const Step& step : steps_) {
      co_await step(*queue);
    }
    morv_core::AsyncEvent never;
    co_await never.wait();
  }
  boost::asio::awaitable<void> close() override {
    note("close " + name_);
    co_await BaseInputStreamer::close();
  }
  std::string class_name() const override { return "ScriptedInput"; }

 private:
  void note(std::string line) {
    if (trace_ != nullptr) {
      trace_->push_back(std::move(line));
    }
  }
  std::vector<Step> steps_;
  std::string name_;
  RealtimeTrace* trace_;
};

}  // namespace morv_test::realtime
