// A loopback stand-in for the OpenAI Realtime API and the streamers that
// drive a session against it.
//
// `RealtimeApiServer` greets every connection with the recorded
// "session.created", answers "session.update" with "session.updated" and
// hands every other client event to the test's script, which answers with
// recorded server events (tests/fixtures/realtime/openai/). `ScriptInput`
// queues its events, waits until an output streamer saw what the test waits
// for, then queues a `TERMINATION` (or waits for ever). `CollectOutput`
// records what reaches it and wakes the input when its condition holds.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_test::openai_realtime {

using boost::asio::awaitable;
using morv_core::Json;
using morv_inference::realtime_session::schema::RealtimeActivityType;
using morv_inference::realtime_session::schema::RealtimeEvent;
using morv_inference::realtime_session::schema::RealtimeEventQueue;
using morv_inference::realtime_session::schema::RealtimeEventType;
using morv_inference::realtime_session::schema::RealtimeState;

using Trace = std::vector<std::string>;

// The server side of a recording, line by line.
inline std::vector<Json> recorded_server_events(const std::string& name) {
  // Reads one JSON object per line and keeps the `event` part of those whose `dir` is "server", in
  // recorded order. Blank lines are skipped before parsing, as they are not valid JSON.
  std::istringstream lines(read_fixture("realtime/openai/" + name));
  std::vector<Json> events;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      continue;
    }
    Json entry = Json::parse(line);
    if (entry["dir"] == "server") {
      events.push_back(entry["event"]);
    }
  }
  return events;
}

// Returns the first event of that type, even if the recording has several. The file is read again
// on each call, so callers may change the result freely.
inline Json recorded_event(const std::string& recording, const std::string& type) {
  for (Json& event : recorded_server_events(recording)) {
    if (event["type"] == type) {
      return event;
    }
  }
  // Throwing makes a mistyped name or type fail the test at once, rather than send an empty event
  // to the session.
  throw std::runtime_error("no " + type + " in " + recording);
}

inline WsAction send_event(const Json& event) {
  return WsAction::text(event.dump());
}

// An audio delta shaped as the recording's, carrying `base64`.
inline Json audio_delta(const std::string& base64) {
  Json event = recorded_event("text-turn-audio-reply.jsonl", "response.output_audio.delta");
  // Only the payload changes; the other fields keep their recorded values. The text is inserted as
  // given, so the caller must have encoded it already.
  event["delta"] = base64;
  return event;
}

// The mutex guards the script, which a test may replace while the server is answering messages.
// Holding a mutex also makes the class neither copyable nor movable, which the handler's captured
// `this` relies on.
class RealtimeApiServer {
 public:
  using Script = std::function<std::vector<WsAction>(const Json& client_event)>;

  explicit RealtimeApiServer(bool tls = false) : server_(options_for(tls)) {
    server_.greet({send_event(recorded_event("text-turn-audio-reply.jsonl", "session.created"))});
    server_.on_message([this](const WsMessage& message) {
      Json event = Json::parse(message.data);
      // Answered before the script is consulted, so scripts don't see this event and needn't
      // handle it.
      if (event["type"] == "session.update") {
        return std::vector<WsAction>{
            send_event(recorded_event("text-turn-audio-reply.jsonl", "session.updated"))};
      }
      // The lock is held while the script runs, so a script must not call `script()` on this
      // server: the mutex is not recursive.
      std::lock_guard guard(mutex_);
      return script_ ? script_(event) : std::vector<WsAction>{};
    });
  }

  void script(Script script) {
    std::lock_guard guard(mutex_);
    script_ = std::move(script);
  }

  // "http(s)://127.0.0.1:<port>/v1", as an OpenAI base URL.
  std::string base_url() const {
    std::string url = server_.url("/v1");
    return (url.rfind("wss", 0) == 0 ? "https" : "http") + url.substr(url.find(':'));
  }

  std::vector<Json> client_events() const {
    std::vector<Json> events;
    for (const WsMessage& message : server_.received()) {
      events.push_back(Json::parse(message.data));
    }
    return events;
  }

  FakeWebSocketServer& raw() { return server_; }

 private:
  // Static because it runs in the constructor's initializer list, before `server_` exists.
  static FakeWebSocketServer::Options options_for(bool tls) {
    FakeWebSocketServer::Options options;
    options.tls = tls;
    return options;
  }

  FakeWebSocketServer server_;
  std::mutex mutex_;
  Script script_;
};

// Borrows the trace and the event, so both must outlive the streamer. A null `done` means no
// waiting: the termination follows the events directly.
class ScriptInput : public morv_inference::realtime_session::input_streamer::BaseInputStreamer {
 public:
  ScriptInput(Trace& trace, std::vector<RealtimeEvent> events, morv_core::AsyncEvent* done,
              bool terminate = true)
      : trace_(trace), events_(std::move(events)), done_(done), terminate_(terminate) {}

  awaitable<void> initialize(std::shared_ptr<RealtimeState> state,
                             std::shared_ptr<RealtimeEventQueue> queue) override {
    trace_.push_back("init input");
    co_await BaseInputStreamer::initialize(std::move(state), std::move(queue));
  }
  awaitable<void> stream_input() override {
    _validate_initialization();
    try {
      for (const RealtimeEvent& event : events_) {
        input_queue->put_nowait(event);
      }
      if (done_ != nullptr) {
        co_await done_->wait();
      }
      if (terminate_) {
        input_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
      }
      // Nothing sets this local event, so the coroutine stays suspended until the session cancels
      // it. Returning instead would let the input end by itself, and "input cancelled" would never
      // be traced.
      morv_core::AsyncEvent never;
      co_await never.wait();
    } catch (...) {
      // Only a cancellation is traced, but every exception is passed on, so the session still sees
      // its task as cancelled or failed.
      if (morv_core::is_cancellation(std::current_exception())) {
        trace_.push_back("input cancelled");
      }
      throw;
    }
  }
  awaitable<void> close() override {
    trace_.push_back("close input");
    co_await BaseInputStreamer::close();
  }
  std::string class_name() const override { return "ScriptInput"; }

 private:
  Trace& trace_;
  std::vector<RealtimeEvent> events_;
  morv_core::AsyncEvent* done_;
  bool terminate_;
};

// Like the input, it borrows the trace and the event. `done` connects the two: this side sets it
// when `until` holds, and the input then queues its termination.
class CollectOutput : public morv_inference::realtime_session::output_streamer::BaseOutputStreamer {
 public:
  using Until = std::function<bool(const std::vector<RealtimeEvent>&)>;

  CollectOutput(Trace& trace, morv_core::AsyncEvent* done, Until until)
      : trace_(trace), done_(done), until_(std::move(until)) {}

  awaitable<void> initialize(std::shared_ptr<RealtimeState> state) override {
    trace_.push_back("init output");
    co_await BaseOutputStreamer::initialize(std::move(state));
  }
  awaitable<void> handle(const RealtimeEvent& event) override {
    _validate_initialization();
    // Recorded before the checks below, so both the audio count and `until` include the current
    // event.
    events.push_back(event);
    // Holds the first audio chunk until the far side's barge-in has been
    // seen, so that the chunks behind it are still queued when it arrives.
    if (hold_first_audio_until_interrupted && event.data_type == schema_audio() &&
        audio_count() == 1) {
      // The count includes this event, so 1 means the first audio chunk. The flag is polled, and
      // without the yield on each round the task that sets it might never get a turn.
      for (;;) {
        const bool interrupted = co_await state->get_interruption();
        if (interrupted) {
          break;
        }
        co_await morv_core::yield_now();
      }
    }
    // Tested again after each handled event, so `until` should stay cheap and look at the whole
    // list rather than the last entry.
    if (done_ != nullptr && until_ && until_(events)) {
      done_->set();
    }
  }
  awaitable<void> close() override {
    trace_.push_back("close output");
    co_await BaseOutputStreamer::close();
  }
  std::string class_name() const override { return "CollectOutput"; }

  std::size_t activity_count(RealtimeActivityType activity) const {
    return std::count_if(events.begin(), events.end(),
                         [&](const RealtimeEvent& event) { return event.is_activity(activity); });
  }

  std::vector<RealtimeEvent> events;
  // Must be set before the first audio event arrives. If no interruption follows, `handle` doesn't
  // return until it is cancelled.
  bool hold_first_audio_until_interrupted = false;

 private:
  static morv_inference::realtime_session::schema::RealtimeDataType schema_audio() {
    return morv_inference::realtime_session::schema::RealtimeDataType::kAudio;
  }
  std::size_t audio_count() const {
    return std::count_if(events.begin(), events.end(), [](const RealtimeEvent& event) {
      return event.data_type == schema_audio();
    });
  }

  Trace& trace_;
  morv_core::AsyncEvent* done_;
  Until until_;
};

// Ends once `count` TEXT_COMPLETE activities were handled.
inline CollectOutput::Until after_text_complete(std::size_t count) {
  // `count` is captured by value because the returned function outlives this call. Comparing with
  // `>=` keeps the condition true if more completions arrive later.
  return [count](const std::vector<RealtimeEvent>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
             return e.is_activity(RealtimeActivityType::kTextComplete);
           })) >= count;
  };
}

}  // namespace morv_test::openai_realtime
