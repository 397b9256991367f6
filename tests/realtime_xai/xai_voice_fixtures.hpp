// What the xAI session tests talk to and listen with.
//
// `XaiVoiceServer` is a loopback websocket server speaking the xAI voice
// contract: it greets with "conversation.created", answers "session.update"
// with "session.updated" (plus what a test adds for that connection), and
// answers each "response.create" with the reply scripted for what came before
// it: the user's text, or tool outputs; each audio append gets what the test
// gives. `ScriptInput` puts a script of texts and audio on the input queue,
// waiting for a finished response where the script says "@wait" and ending
// the conversation at "@end";
// `RecordingOutput` writes every event it handles to a trace and signals each
// finished response to the script.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_test::xai_voice {

using morv_core::Json;
using morv_inference::realtime_session::schema::RealtimeActivityType;
using morv_inference::realtime_session::schema::RealtimeDataType;
using morv_inference::realtime_session::schema::RealtimeEvent;
using morv_inference::realtime_session::schema::RealtimeEventQueue;
using morv_inference::realtime_session::schema::RealtimeEventType;
using morv_inference::realtime_session::schema::RealtimeState;

// Goes out as one text message of compact JSON; the event helpers below all build on this.
inline WsAction server_event(const Json& event) {
  return WsAction::text(event.dump());
}

// The ids "ev", "resp" and "item" are the same in these helpers, so scripted events can't be told
// apart by id. A test that needs distinct ids builds its event with server_event().
inline WsAction transcript_delta(const std::string& text) {
  return server_event({{"type", "response.output_audio_transcript.delta"},
                       {"event_id", "ev"},
                       {"response_id", "resp"},
                       {"item_id", "item"},
                       {"delta", text}});
}

// The payload is sent as given, so the caller must have encoded it already.
inline WsAction audio_delta(const std::string& base64) {
  return server_event({{"type", "response.output_audio.delta"},
                       {"event_id", "ev"},
                       {"response_id", "resp"},
                       {"item_id", "item"},
                       {"delta", base64}});
}

inline WsAction response_done(const std::string& status = "completed") {
  return server_event({{"type", "response.done"},
                       {"event_id", "ev"},
                       {"response", {{"id", "resp"}, {"status", status}}}});
}

// `which` completes the event type: "started" gives "input_audio_buffer.speech_started".
inline WsAction speech(const std::string& which) {
  return server_event({{"type", "input_audio_buffer.speech_" + which},
                       {"event_id", "ev"},
                       {"audio_start_ms", 1000},
                       {"item_id", "item"}});
}

// `arguments` is JSON text and is sent as a string value, not as a nested object. The caller picks
// `call_id`, so a test can match it with the tool output that comes back.
inline WsAction function_call_done(const std::string& call_id, const std::string& name,
                                   const std::string& arguments) {
  return server_event({{"type", "response.function_call_arguments.done"},
                       {"event_id", "ev"},
                       {"response_id", "resp"},
                       {"item_id", "item"},
                       {"call_id", call_id},
                       {"name", name},
                       {"arguments", arguments}});
}

// One recorded exchange: the server's lines by when they are sent, and what
// the client is expected to send.
struct XaiRecording {
  std::vector<WsAction> greeting;
  std::vector<WsAction> after_session_update;
  std::vector<WsAction> after_response_request;
  std::vector<Json> client_events;
};

// Sorts server lines by position and type. With server A, a client line, "session.updated",
// another client line and server B, the greeting is [A], after_session_update holds the
// "session.updated" line and after_response_request is [B]. Any other server line after the first
// client line also lands in the last list, even if it was recorded before a response was
// requested.
inline XaiRecording load_xai_recording(const std::string& name) {
  XaiRecording recording;
  std::istringstream lines(read_fixture("realtime/xai/" + name));
  std::string line;
  int client_lines = 0;
  while (std::getline(lines, line)) {
    // Json::parse throws on empty text, so blank lines have to be skipped first.
    if (line.empty()) {
      continue;
    }
    Json entry = Json::parse(line);
    if (entry["dir"] == "client") {
      recording.client_events.push_back(entry["event"]);
      ++client_lines;
      continue;
    }
    WsAction action = server_event(entry["event"]);
    if (client_lines == 0) {
      recording.greeting.push_back(action);
    } else if (entry["event"]["type"] == "session.updated") {
      recording.after_session_update.push_back(action);
    } else {
      recording.after_response_request.push_back(action);
    }
  }
  return recording;
}

class XaiVoiceServer {
 public:
  // The handler captures `this`, so the object has to stay at its address; the mutex member
  // already rules out copying and moving.
  explicit XaiVoiceServer(FakeWebSocketServer::Options options = {}) : server_(std::move(options)) {
    server_.greet({server_event({{"type", "conversation.created"},
                                 {"event_id", "event_1"},
                                 {"conversation", {{"id", "conv_1"}}}})});
    server_.on_message([this](const WsMessage& message) { return answer(message); });
  }

  void greet(std::vector<WsAction> actions) { server_.greet(std::move(actions)); }
  // A non-empty list replaces the default "session.updated" answer altogether, so it must include
  // that event if the client needs it. An empty list brings the default back.
  void session_updated(std::vector<WsAction> actions) {
    std::lock_guard lock(mutex_);
    session_updated_ = std::move(actions);
  }
  // Sent after "session.updated" on connection number `connection` (from 1).
  void on_connect(int connection, std::vector<WsAction> actions) {
    std::lock_guard lock(mutex_);
    on_connect_[connection] = std::move(actions);
  }
  // Matches the user's text exactly. A second call with the same text replaces the reply, and a
  // reply stays in place after use, so asking twice gets it twice.
  void on_text(const std::string& text, std::vector<WsAction> reply) {
    std::lock_guard lock(mutex_);
    replies_[text] = std::move(reply);
  }
  // Tool outputs share one reply, whatever their call id or content.
  void after_tools(std::vector<WsAction> reply) { on_text(kToolsKey, std::move(reply)); }
  // Sent after every "input_audio_buffer.append".
  void on_audio(std::vector<WsAction> reply) {
    std::lock_guard lock(mutex_);
    audio_reply_ = std::move(reply);
  }

  std::string url(const std::string& path = "/v1/realtime") const { return server_.url(path); }
  FakeWebSocketServer& raw() { return server_; }

  // Throws if a received message is not JSON, unlike answer(), which leaves such a message without
  // a reply.
  std::vector<Json> client_events() const {
    std::vector<Json> events;
    for (const WsMessage& message : server_.received()) {
      events.push_back(Json::parse(message.data));
    }
    return events;
  }
  // An event without a type is listed as "", so positions still line up with client_events().
  std::vector<std::string> client_types() const {
    std::vector<std::string> types;
    for (const Json& event : client_events()) {
      types.push_back(event.value("type", ""));
    }
    return types;
  }
  // Keeps the messages as received, for checks on exact wording or spacing that parsing would
  // lose.
  std::vector<std::string> client_texts() const {
    std::vector<std::string> texts;
    for (const WsMessage& message : server_.received()) {
      texts.push_back(message.data);
    }
    return texts;
  }

 private:
  // The leading control character keeps this key apart from a user text such as "tools". The
  // escape ends at "t" because that is no hex digit; a word starting with a to f would be
  // swallowed by it.
  static constexpr const char* kToolsKey = "\x01tools";

  // A reply takes two messages: "conversation.item.create" stores its key in pending_, then
  // "response.create" looks that key up. After the text "hi", the answer is replies_["hi"]. The
  // key is shared by all connections of this server.
  std::vector<WsAction> answer(const WsMessage& message) {
    // With exceptions off, bad JSON gives a discarded value. That is no object, so the type
    // becomes "" and the message gets no answer.
    Json event = Json::parse(message.data, nullptr, false);
    std::lock_guard lock(mutex_);
    const std::string type = event.is_object() ? event.value("type", "") : "";
    if (type == "session.update") {
      // Counts "session.update" messages, not sockets: a second update on the same socket becomes
      // number 2 and gets what on_connect(2) set.
      ++connections_;
      std::vector<WsAction> actions = session_updated_;
      if (actions.empty()) {
        actions.push_back(server_event(
            {{"type", "session.updated"}, {"event_id", "event_2"}, {"session", event["session"]}}));
      }
      // For a number no test has set, the lookup inserts an empty list and nothing is added.
      for (const WsAction& action : on_connect_[connections_]) {
        actions.push_back(action);
      }
      return actions;
    }
    if (type == "conversation.item.create") {
      const Json& item = event["item"];
      // Only the last item counts: two tool outputs in a row set the same key, and the
      // "response.create" after them gets one reply.
      pending_ = item["type"] == "function_call_output"
                     ? std::string(kToolsKey)
                     : item["content"][0]["text"].get<std::string>();
      return {};
    }
    if (type == "response.create") {
      // An unscripted text gets no events. pending_ is not cleared, so another "response.create"
      // without a new item repeats the reply.
      auto found = replies_.find(pending_);
      return found != replies_.end() ? found->second : std::vector<WsAction>{};
    }
    if (type == "input_audio_buffer.append") {
      return audio_reply_;
    }
    return {};
  }

  FakeWebSocketServer server_;
  // Guards the script fields below, which tests set through the methods above while answer() reads
  // them.
  std::mutex mutex_;
  std::vector<WsAction> session_updated_;
  std::map<int, std::vector<WsAction>> on_connect_;
  std::map<std::string, std::vector<WsAction>> replies_;
  std::vector<WsAction> audio_reply_;
  std::string pending_;
  int connections_ = 0;
};

using Trace = std::vector<std::string>;
// One item per finished response the output saw.
using Turns = morv_core::AsyncQueue<int>;

// Plays its script in order and then stays pending. It must share its `Turns` queue with the
// RecordingOutput, or "@wait" never resumes, and the trace is held by reference, so it must
// outlive this object.
class ScriptInput : public morv_inference::realtime_session::input_streamer::BaseInputStreamer {
 public:
  ScriptInput(Trace& trace, std::shared_ptr<Turns> turns, std::vector<std::string> script)
      : trace_(trace), turns_(std::move(turns)), script_(std::move(script)) {}

  boost::asio::awaitable<void> initialize(std::shared_ptr<RealtimeState> state,
                                          std::shared_ptr<RealtimeEventQueue> queue) override {
    trace_.push_back("init input");
    co_await BaseInputStreamer::initialize(std::move(state), std::move(queue));
  }
  boost::asio::awaitable<void> stream_input() override {
    _validate_initialization();
    for (const std::string& step : script_) {
      if (step == "@wait") {
        // Takes one item per "@wait". The queue keeps items, so a response that finished before
        // this step still counts, and two responses need two waits.
        co_await turns_->get();
      } else if (step == "@end") {
        // Only queues the termination; steps after "@end" would still run.
        input_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
      } else if (step.rfind("@audio:", 0) == 0) {
        const auto size = std::stoul(step.substr(7));
        input_queue->put_nowait(RealtimeEvent::input_audio(
            morv_inference::realtime_session::schema::RealtimeBytes(size, 0x10)));
      } else {
        input_queue->put_nowait(RealtimeEvent::input_text(step));
      }
    }
    // Nothing sets this event, so the coroutine does not return when the script runs out; whoever
    // runs it has to cancel it.
    morv_core::AsyncEvent never;
    co_await never.wait();
  }
  boost::asio::awaitable<void> close() override {
    trace_.push_back("close input");
    co_await BaseInputStreamer::close();
  }
  std::string class_name() const override { return "ScriptInput"; }

 private:
  Trace& trace_;
  std::shared_ptr<Turns> turns_;
  std::vector<std::string> script_;
};

// Gives entries such as "audio:320", "user:hi" or "model:hi". Activities are tested first because
// they would otherwise fall through to the "model:" form. Audio entries show the size but not the
// direction.
inline std::string describe(const RealtimeEvent& event) {
  if (event.type == RealtimeEventType::kActivity) {
    std::string text = "activity:" + event.text();
    if (!event.metadata.empty()) {
      text += " " + event.metadata.dump();
    }
    return text;
  }
  if (event.data_type == RealtimeDataType::kAudio) {
    return "audio:" + std::to_string(event.bytes().size());
  }
  return std::string(event.type == RealtimeEventType::kInput ? "user:" : "model:") + event.text();
}

// Given the same trace as ScriptInput, it puts both streamers' entries in one list, so a test can
// check their relative order. The trace must outlive this object.
class RecordingOutput
    : public morv_inference::realtime_session::output_streamer::BaseOutputStreamer {
 public:
  RecordingOutput(Trace& trace, std::shared_ptr<Turns> turns)
      : trace_(trace), turns_(std::move(turns)) {}

  boost::asio::awaitable<void> initialize(std::shared_ptr<RealtimeState> state) override {
    trace_.push_back("init output");
    co_await BaseOutputStreamer::initialize(std::move(state));
  }
  boost::asio::awaitable<void> handle(const RealtimeEvent& event) override {
    _validate_initialization();
    trace_.push_back(describe(event));
    // The event is in the trace before the signal goes out, so a script resuming from "@wait"
    // finds the completed turn already recorded.
    if (event.is_activity(RealtimeActivityType::kTextComplete)) {
      turns_->put_nowait(1);
    }
    co_return;
  }
  boost::asio::awaitable<void> close() override {
    trace_.push_back("close output");
    co_await BaseOutputStreamer::close();
  }
  std::string class_name() const override { return "RecordingOutput"; }

 private:
  Trace& trace_;
  std::shared_ptr<Turns> turns_;
};

// The trace with its audio, text and activity entries only.
inline Trace outputs_of(const Trace& trace) {
  // Filters by prefix. This can't drop a spoken text like "close the door", because describe()
  // records it as "user:close the door" or "model:close the door".
  Trace outputs;
  for (const std::string& entry : trace) {
    if (entry.rfind("init ", 0) != 0 && entry.rfind("close ", 0) != 0) {
      outputs.push_back(entry);
    }
  }
  return outputs;
}

}  // namespace morv_test::xai_voice
