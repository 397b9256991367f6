// The Pipecat session against a real Pipecat pipeline (echo_agent.py on the
// pinned pipecat-ai), started by each test in the network namespace that
// run_agent_test made. The agent does what the audio the session sends tells
// it (see echo_agent.py) and reports on its standard output what it saw.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/child_process.hpp"
#include "morv_inference/realtime_session/pipecat_realtime_session.hpp"
#include "platform/pipecat/frames.pb.h"
#include "platform/raw_provider_error.hpp"
#include "tests/support/pcm_samples.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using internal::ChildProcess;
using morv_core::Json;
using morv_core::LogLevel;
using morv_test::realtime::RealtimeTrace;
using morv_test::realtime::RecordingOutput;
using morv_test::realtime::ScriptedInput;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;

// The agent's command levels and the levels of the audio it makes (echo_agent.py).
constexpr std::int16_t kSpeak = 1001;
constexpr std::int16_t kInterrupt = 1002;
constexpr std::int16_t kEnd = 1003;
constexpr std::int16_t kDoomedLevel = 3000;
constexpr std::int16_t kAfterLevel = -3000;
constexpr int kDoomedChunks = 12;
// The agent's output transport: 40 ms chunks at 24 kHz.
constexpr std::size_t kChunkBytes = 1920;
// Ten seconds of 5 ms polls: the interruption arrives within milliseconds.
constexpr int kMaxHoldPolls = 2000;

constexpr std::string_view kSuccessLine = "Conversation ended successfully.";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

RealtimeBytes bytes_of(const std::string& pcm) {
  return RealtimeBytes(pcm.begin(), pcm.end());
}

std::string pcm_of(const RealtimeEvent& event) {
  return std::string(event.bytes().begin(), event.bytes().end());
}

RealtimeEvent command(std::int16_t level) {
  return RealtimeEvent::input_audio(bytes_of(morv_test::pcm16_constant(320, level)));
}

bool is_audio(const RealtimeEvent& event) {
  return event.data_type == RealtimeDataType::kAudio && event.has_bytes();
}

std::size_t samples_at(const std::string& pcm, std::int16_t level) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
    count += morv_test::pcm16_at(pcm, i) == level ? 1 : 0;
  }
  return count;
}

// The agent process and the events it reports, one JSON object a line.
class RealAgent {
 public:
  static awaitable<std::unique_ptr<RealAgent>> start() {
    auto agent = std::unique_ptr<RealAgent>(new RealAgent());
    // It dies with this process, however that ends (the peers' one way).
    const std::vector<std::string> argv = {"setpriv",
                                           "--pdeathsig",
                                           "KILL",
                                           "--",
                                           env_or_empty("MORV_PIPECAT_PYTHON"),
                                           env_or_empty("MORV_PIPECAT_AGENT")};
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    agent->process_ = ChildProcess::spawn(executor, argv, ChildProcess::Pipe::kStdout);
    std::optional<Json> listening = co_await agent->next("listening");
    if (!listening) {
      throw std::runtime_error("the agent ended before it listened (run it by hand to see why)");
    }
    agent->port_ = (*listening)["port"].get<int>();
    agent->descriptor_ = morv_test::bytes_from_hex((*listening)["descriptor"].get<std::string>());
    co_return agent;
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The serialized FileDescriptorProto of the frames the package speaks.
  const std::string& descriptor() const { return descriptor_; }

  // Reads events up to the next one named `name`; none when the agent's
  // output ended first. Every event read stays in `events`.
  awaitable<std::optional<Json>> next(std::string_view name) {
    for (;;) {
      std::optional<Json> event = co_await next_line();
      if (!event || (*event)["event"] == name) {
        co_return event;
      }
    }
  }

  awaitable<void> stop() { co_await process_->stop(); }

  std::vector<Json> events;

 private:
  RealAgent() = default;

  awaitable<std::optional<Json>> next_line() {
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        Json event = Json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        events.push_back(event);
        co_return event;
      }
      std::array<std::uint8_t, 4096> buffer{};
      const std::size_t n = co_await process_->read_some(std::span(buffer));
      if (n == 0) {
        co_return std::nullopt;
      }
      pending_.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
  }

  std::unique_ptr<ChildProcess> process_;
  std::string pending_;
  int port_ = 0;
  std::string descriptor_;
};

// Records what reaches it and lets a scripted input wait for it; the holding
// one keeps the first chunk of the agent's doomed audio until the session has
// taken the interruption behind it, so the rest of that audio is still queued
// when the interruption arrives.
class WatchedOutput : public RecordingOutput {
 public:
  explicit WatchedOutput(std::string name, RealtimeTrace* trace, bool holds)
      : RecordingOutput(std::move(name), trace), holds_(holds) {}

  awaitable<void> handle(const RealtimeEvent& event) override {
    const bool doomed = is_audio(event) && samples_at(pcm_of(event), kDoomedLevel) > 0;
    if (holds_ && !held_ && doomed) {
      held_ = true;
      // Bounded, so that a session that never takes the interruption fails
      // the checks instead of holding the test until CTest's timeout.
      for (int polls = 0; polls < kMaxHoldPolls; ++polls) {
        const bool interrupted = co_await state->get_interruption();
        if (interrupted) {
          break;
        }
        co_await morv_core::sleep_for(0.005);
      }
    }
    co_await RecordingOutput::handle(event);
    seen_.set();
  }

  awaitable<void> wait_until(std::function<bool(const RealtimeEvent&)> wanted) {
    for (;;) {
      for (const RealtimeEvent& event : events) {
        if (wanted(event)) {
          co_return;
        }
      }
      seen_.clear();
      co_await seen_.wait();
    }
  }

 private:
  bool holds_;
  bool held_ = false;
  morv_core::AsyncEvent seen_;
};

ScriptedInput::Step wait_for_text(std::shared_ptr<WatchedOutput> output, std::string text) {
  return [output, text](RealtimeEventQueue&) -> awaitable<void> {
    co_await output->wait_until([&](const RealtimeEvent& event) {
      return event.data_type == RealtimeDataType::kText && event.has_text() && event.text() == text;
    });
  };
}

class RealPipecatAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env_or_empty("MORV_PIPECAT_PYTHON").empty() || env_or_empty("MORV_PIPECAT_AGENT").empty()) {
      GTEST_SKIP() << "run through tests/realtime_pipecat/agent/run_agent_test (CTest label "
                      "pipecat), which sets MORV_PIPECAT_PYTHON and MORV_PIPECAT_AGENT";
    }
  }

  // Starts the agent, checks that it speaks this library's frames, runs one
  // conversation with it and reads its events up to the end of the
  // connection.
  std::vector<Json> converse(std::shared_ptr<ScriptedInput> input,
                             std::vector<std::shared_ptr<WatchedOutput>> outputs) {
    std::vector<Json> events;
    morv_test::run([&]() -> awaitable<void> {
      std::unique_ptr<RealAgent> agent = co_await RealAgent::start();
      google::protobuf::FileDescriptorProto ours;
      pipecat::Frame::descriptor()->file()->CopyTo(&ours);
      google::protobuf::FileDescriptorProto theirs;
      EXPECT_TRUE(theirs.ParseFromString(agent->descriptor()));
      EXPECT_EQ(theirs.DebugString(), ours.DebugString());
      EXPECT_EQ(agent->descriptor(), ours.SerializeAsString());

      PipecatRealtimeSession session(agent->url());
      InputStreamers inputs{input};
      OutputStreamers streamers(outputs.begin(), outputs.end());
      try {
        co_await session.start(inputs, streamers);
      } catch (...) {
        failure_ = failure_of(std::current_exception());
      }
      std::optional<Json> disconnected = co_await agent->next("disconnected");
      EXPECT_TRUE(disconnected.has_value()) << "the agent never saw the connection end";
      co_await agent->stop();
      events = agent->events;
    }());
    return events;
  }

  static std::vector<Json> named(const std::vector<Json>& events, std::string_view name) {
    std::vector<Json> found;
    for (const Json& event : events) {
      if (event["event"] == name) {
        found.push_back(event);
      }
    }
    return found;
  }

  // "class path: message" of the error inside the exception group of a
  // conversation that failed.
  static std::string failure_of(std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const morv_core::ExceptionGroup& group) {
      if (group.exceptions().size() == 1) {
        return failure_of(group.exceptions()[0]);
      }
      return group.what();
    } catch (const platform::RawProviderError& error) {
      return error.class_path() + ": " + error.what();
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  morv_core::LogCapture logs_;
  RealtimeTrace trace_;
  // How the conversation failed; "<no error>" when it ended normally.
  std::string failure_ = "<no error>";
};

// 16 kHz audio in, echoed at 24 kHz; text, transcription and a transport
// message; an interruption that drops what was queued ahead of it; and the
// session's end, which closes the websocket with a close frame the agent sees.
TEST_F(RealPipecatAgent, ConversationWithEchoTextAndAnInterruption) {
  // 0.4 s of a 440 Hz tone, in the 0.1 s frames of a microphone.
  const std::string tone = morv_test::pcm16_sine(16000, 1, 6400, 8000, 440);
  auto holding = std::make_shared<WatchedOutput>("holding", &trace_, true);
  auto plain = std::make_shared<WatchedOutput>("plain", &trace_, false);
  std::vector<ScriptedInput::Step> steps;
  for (std::size_t at = 0; at < tone.size(); at += 3200) {
    steps.push_back(
        ScriptedInput::put(RealtimeEvent::input_audio(bytes_of(tone.substr(at, 3200)))));
  }
  steps.push_back(ScriptedInput::put(command(kSpeak)));
  steps.push_back(wait_for_text(plain, R"({"type": "spoken", "label": "echo-agent"})"));
  steps.push_back(ScriptedInput::put(command(kInterrupt)));
  steps.push_back(wait_for_text(plain, R"({"type": "after-interruption"})"));
  steps.push_back(ScriptedInput::put(RealtimeEvent::activity(RealtimeActivityType::kTermination)));
  auto input = std::make_shared<ScriptedInput>(std::move(steps), "input", &trace_);

  const std::vector<Json> agent = converse(input, {holding, plain});
  EXPECT_EQ(failure_, "<no error>");

  // What the agent received: each input event as one 16 kHz mono frame.
  const std::vector<Json> received = named(agent, "audio");
  ASSERT_EQ(received.size(), 6u);
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i]["bytes"], i < 4 ? 3200 : 640) << i;
    EXPECT_EQ(received[i]["sample_rate"], 16000) << i;
    EXPECT_EQ(received[i]["num_channels"], 1) << i;
  }
  // The session's termination: a close frame with 1000.
  EXPECT_EQ(named(agent, "disconnected").at(0)["close_code"], 1000);

  // Both streamers saw the same, the held one only later.
  EXPECT_EQ(holding->events, plain->events);
  const std::vector<RealtimeEvent>& events = plain->events;

  // The echo: 0.4 s at 24 kHz in the agent's 40 ms chunks (the last one
  // padded), still a 440 Hz tone at the same level.
  std::size_t at = 0;
  std::string echo;
  for (; at < events.size() && is_audio(events[at]); ++at) {
    EXPECT_EQ(events[at].bytes().size(), kChunkBytes) << at;
    echo += pcm_of(events[at]);
  }
  ASSERT_GE(echo.size(), 19200u);
  EXPECT_LE(echo.size(), 19200u + kChunkBytes);
  const std::string voiced = echo.substr(0, 19200);
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < voiced.size() / 2; ++i) {
    crossings += (morv_test::pcm16_at(voiced, i - 1) < 0) != (morv_test::pcm16_at(voiced, i) < 0);
  }
  EXPECT_NEAR(static_cast<double>(crossings) / 2 / 0.4, 440.0, 10.0);
  EXPECT_NEAR(morv_test::pcm16_rms(voiced, 480), 8000 / std::sqrt(2.0), 400.0);

  // Text, transcription and transport message, as the agent sent them.
  ASSERT_GE(events.size(), at + 7);
  EXPECT_EQ(events[at], RealtimeEvent::output_text("Hello from the agent."));
  EXPECT_EQ(events[at + 1], RealtimeEvent::input_text("What's the weather?"));
  EXPECT_EQ(events[at + 2],
            RealtimeEvent::output_text(R"({"type": "spoken", "label": "echo-agent"})"));

  // The agent sent twelve chunks of doomed audio and a marker before its
  // interruption; only the chunk a streamer was already handling got through.
  std::size_t doomed_sent = 0;
  bool after_spoken = false;
  for (const Json& event : agent) {
    if (event["event"] == "sent" && event["kind"] == "interruption") {
      break;
    }
    if (after_spoken && event["event"] == "sent" && event["kind"] == "audio") {
      ++doomed_sent;
    }
    after_spoken = after_spoken || (event["event"] == "sent" && event["kind"] == "message");
  }
  EXPECT_EQ(doomed_sent, static_cast<std::size_t>(kDoomedChunks));
  // The holding streamer has the first chunk unless the pump took it only
  // after the interruption had come (it then drops that one too).
  at += 3;
  std::size_t doomed_delivered = 0;
  for (; at < events.size() && is_audio(events[at]) &&
         samples_at(pcm_of(events[at]), kDoomedLevel) > 0;
       ++at) {
    ++doomed_delivered;
  }
  EXPECT_LE(doomed_delivered, 1u);
  ASSERT_EQ(events.size(), at + 3);
  EXPECT_TRUE(events[at].is_activity(RealtimeActivityType::kInterruption));
  EXPECT_EQ(events[at + 1], RealtimeEvent::output_audio(
                                bytes_of(morv_test::pcm16_constant(kChunkBytes / 2, kAfterLevel))));
  EXPECT_EQ(events[at + 2], RealtimeEvent::output_text(R"({"type": "after-interruption"})"));
  for (const RealtimeEvent& event : events) {
    EXPECT_FALSE(event.has_text() && event.text() == R"({"type": "interrupting"})");
  }

  EXPECT_EQ(trace_, (RealtimeTrace{"init input", "init holding", "init plain", "close input",
                                   "close holding", "close plain"}));
  EXPECT_EQ(logs_.count(LogLevel::kInfo, kSuccessLine), 1u);
  EXPECT_TRUE(logs_.messages(LogLevel::kWarning).empty());
}

// The agent ending its pipeline: its last output (two seconds of silence in
// one frame), then a close frame (1001, going away), ends the conversation as
// a normal close does.
TEST_F(RealPipecatAgent, TheAgentEndingItsPipelineEndsTheConversation) {
  auto output = std::make_shared<WatchedOutput>("output", &trace_, false);
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{ScriptedInput::put(command(kEnd))}, "input", &trace_);

  const std::vector<Json> agent = converse(input, {output});

  EXPECT_EQ(failure_, "<no error>");
  EXPECT_EQ(named(agent, "audio").size(), 1u);
  EXPECT_EQ(named(agent, "disconnected").at(0)["close_code"], 1001);
  ASSERT_EQ(output->events.size(), 1u);
  EXPECT_EQ(output->events[0], RealtimeEvent::output_audio(RealtimeBytes(96000, 0)));
  EXPECT_EQ(trace_, (RealtimeTrace{"init input", "init output", "close input", "close output"}));
  EXPECT_EQ(logs_.count(LogLevel::kInfo, kSuccessLine), 1u);
  EXPECT_TRUE(logs_.messages(LogLevel::kWarning).empty());
}

// A frame larger than the agent takes (its websocket server's 1 MiB):
// the agent hangs up with 1009, which fails the conversation instead of
// ending it as a success.
TEST_F(RealPipecatAgent, AFrameTooLargeForTheAgentFailsTheConversation) {
  auto output = std::make_shared<WatchedOutput>("output", &trace_, false);
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes(std::size_t{1} << 20, 0)))},
      "input", &trace_);

  const std::vector<Json> agent = converse(input, {output});

  // The reason after the code is the agent's websocket library's own.
  EXPECT_TRUE(failure_.starts_with(
      "websockets.exceptions.ConnectionClosedError: received 1009 (message too big) "))
      << failure_;
  EXPECT_TRUE(named(agent, "audio").empty());
  EXPECT_EQ(trace_, (RealtimeTrace{"init input", "init output", "close input", "close output"}));
  EXPECT_EQ(logs_.count(LogLevel::kInfo, kSuccessLine), 0u);
}

}  // namespace
}  // namespace morv_inference::realtime_session
