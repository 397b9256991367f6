// The Pipecat session against a loopback agent that speaks Pipecat frames.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/pipecat_orchestrator.hpp"
#include "morv_inference/realtime_session/pipecat_realtime_session.hpp"
#include "platform/http/websocket_client.hpp"
#include "platform/pipecat/frame_exchange.hpp"
#include "platform/pipecat/frames.pb.h"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/pcm_samples.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using morv_core::LogLevel;
using morv_test::WsAction;
using morv_test::WsMessage;
using morv_test::realtime::RealtimeTrace;
using morv_test::realtime::RecordingOutput;
using morv_test::realtime::ScriptedInput;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventType;

// The session logs this line once when a conversation ends normally. The tests count it, expecting
// one after a normal end and zero after a failure, so it tells the two outcomes apart.
constexpr std::string_view kSuccessLine = "Conversation ended successfully.";

// The recorded frames, by their case text.
std::string recorded_frame(const std::string& which) {
  // The fixture is read and searched again on each call, and the first case whose text starts with
  // the argument wins. A case added ahead of another with the same beginning would therefore
  // change which frame the tests get.
  std::istringstream lines(morv_test::read_fixture("realtime/pipecat/frames.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    const auto json = morv_core::Json::parse(line);
    if (json["case"].get<std::string>().starts_with(which)) {
      return morv_test::bytes_from_hex(json["hex"].get<std::string>());
    }
  }
  // A misspelt case name stops the test here, instead of passing an empty frame on to the code
  // under test.
  throw std::runtime_error("no recorded frame " + which);
}

std::string audio_frame(std::string pcm, std::uint32_t rate, std::uint32_t channels) {
  pipecat::Frame frame;
  frame.mutable_audio()->set_audio(std::move(pcm));
  frame.mutable_audio()->set_sample_rate(rate);
  frame.mutable_audio()->set_num_channels(channels);
  return frame.SerializeAsString();
}

// The session hands the data of such a message to the outputs as output text, which is how the
// tests below read it back.
std::string message_frame(std::string data) {
  pipecat::Frame frame;
  frame.mutable_message()->set_data(std::move(data));
  return frame.SerializeAsString();
}

RealtimeBytes as_bytes(const std::string& text) {
  return RealtimeBytes(text.begin(), text.end());
}

// The one error of a conversation that failed, as "class path: message"
// ("<no error>" when it ended normally).
std::string conversation_failure(const std::function<void()>& conversation) {
  // Only an ExceptionGroup is turned into text. Any other exception leaves this function and fails
  // the calling test, so an error that reached the caller without its group would be noticed.
  try {
    conversation();
  } catch (const morv_core::ExceptionGroup& group) {
    // With several errors, or none, there is no single one to name, so the group's own message is
    // returned.
    if (group.exceptions().size() != 1) {
      return group.what();
    }
    // The inner error is thrown again so that the helper can catch it by type and build the text
    // from its class path and message.
    return morv_test::raised_with_message([&] { std::rethrow_exception(group.exceptions()[0]); });
  }
  return "<no error>";
}

// Blocks until the conversation is over and lets its exception through, which the tests of failing
// conversations rely on.
void run_session(PipecatRealtimeSession& session, std::shared_ptr<ScriptedInput> input,
                 std::shared_ptr<RecordingOutput> output) {
  morv_test::run(session.start(InputStreamers{input}, OutputStreamers{output}));
}

TEST(PipecatRealtimeSession, ConversationWithAnInterruption) {
  const std::string client_audio_frame = recorded_frame("audio 16 kHz");
  pipecat::Frame client_frame;
  ASSERT_TRUE(client_frame.ParseFromString(client_audio_frame));
  // The input is the audio taken out of a recorded frame, so when the session encodes it again the
  // result must match the recording byte for byte.
  const std::string first_pcm = client_frame.audio().audio();
  const std::string second_pcm(640, '\x11');
  // 4800 samples for each of two channels at 48 kHz last 0.1 s. The session has to change both the
  // rate and the channel count of this audio.
  const std::string agent_pcm = morv_test::pcm16_sine(48000, 2, 4800, 10000);

  // As a Pipecat agent answers: its output transport's 40 ms chunks, RTVI's
  // message after an interruption, and 1001 (going away) once its pipeline
  // has ended.
  morv_test::FakeWebSocketServer agent;
  int turns = 0;
  agent.on_message([&](const WsMessage&) {
    // The answers depend on how many messages have arrived. If the text or the empty audio in the
    // script below were sent, it would set off the second answer in place of the second audio.
    if (++turns == 1) {
      return std::vector{WsAction::binary(recorded_frame("text")),
                         WsAction::binary(recorded_frame("transcription")),
                         WsAction::binary(recorded_frame("agent audio, one 40 ms chunk"))};
    }
    return std::vector{WsAction::binary(recorded_frame("interruption")),
                       WsAction::binary(audio_frame(agent_pcm, 48000, 2)),
                       WsAction::binary(recorded_frame("agent message from RTVI")),
                       WsAction::close(1001)};
  });

  RealtimeTrace trace;
  auto output = std::make_shared<RecordingOutput>("output", &trace);
  // Waiting for three outputs keeps the first answer out of reach of the interruption in the
  // second, which drops audio still queued. The text and the empty audio then come between two
  // real audio inputs, to show that neither reaches the agent.
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{
          ScriptedInput::put(RealtimeEvent::input_audio(as_bytes(first_pcm))),
          ScriptedInput::wait_for(output, 3),
          ScriptedInput::put(RealtimeEvent::input_text("not for the agent")),
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{})),
          ScriptedInput::put(RealtimeEvent::input_audio(as_bytes(second_pcm)))},
      "input", &trace);
  // The capture exists before the session does, so it also sees what construction and the start of
  // the conversation log.
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url("/ws"));

  run_session(session, input, output);

  const std::vector<WsMessage> sent = agent.received();
  // Five steps, of which one waits, leave two messages on the wire: the text is refused with a
  // warning and the empty audio is dropped.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (WsMessage{true, client_audio_frame}));
  EXPECT_EQ(sent[1],
            (WsMessage{true, platform::pipecat::encode_audio_frame(second_pcm, 16000, 1)}));

  pipecat::Frame agent_audio;
  ASSERT_TRUE(agent_audio.ParseFromString(recorded_frame("agent audio, one 40 ms chunk")));
  // 1920 bytes are 960 samples of 16 bits, which is 40 ms at 24 kHz. Audio already in that format
  // is expected below unchanged.
  ASSERT_EQ(agent_audio.audio().audio().size(), 1920u);
  const auto& events = output->events;
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], RealtimeEvent::output_text("Hello from the agent."));
  // The transcription arrives as input text, since it is what the user said, while the agent's own
  // text arrives as output text.
  EXPECT_EQ(events[1], RealtimeEvent::input_text("What's the weather?"));
  EXPECT_EQ(events[2], RealtimeEvent::output_audio(as_bytes(agent_audio.audio().audio())));
  EXPECT_TRUE(events[3].is_activity(RealtimeActivityType::kInterruption));
  // The streamer saw no pending interruption while handling the interruption event itself, so the
  // output loop clears the flag before it hands that event on. Otherwise the audio behind it would
  // be at risk of being dropped too.
  EXPECT_FALSE(output->interruption_seen[3]);
  // 0.1 s of 48 kHz stereo: 2400 samples of 24 kHz mono at the same level.
  EXPECT_EQ(events[4].type, RealtimeEventType::kOutput);
  EXPECT_EQ(events[4].data_type, RealtimeDataType::kAudio);
  // 2400 samples of two bytes make 4800 bytes. The tolerance of 4 bytes leaves room for two
  // samples more or less at the ends of the resampled audio.
  EXPECT_NEAR(static_cast<double>(events[4].bytes().size()), 4800.0, 4.0);
  // A sine with a peak of 10000 has an RMS of about 7071, and neither resampling nor down-mixing
  // may change that level by more than about 2 percent.
  EXPECT_NEAR(
      morv_test::pcm16_rms(std::string(events[4].bytes().begin(), events[4].bytes().end()), 100),
      10000 / std::sqrt(2.0), 150.0);
  // The message's data is passed on as it came, as JSON text that the session does not interpret.
  EXPECT_EQ(events[5],
            RealtimeEvent::output_text(R"({"label": "rtvi-ai", "type": "bot-interrupted"})"));

  // Each streamer is initialized once and closed once, inputs ahead of outputs both times, even
  // though it was the agent that ended the conversation.
  EXPECT_EQ(trace, (RealtimeTrace{"init input", "init output", "close input", "close output"}));
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Starting 'PipecatRealtimeSession'."));
  EXPECT_EQ(logs.count(LogLevel::kWarning,
                       "Text input is currently not supported in Pipecat realtime session."),
            1u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
}

TEST(PipecatRealtimeSession, TerminationSendsQueuedAudioThenClosesCleanly) {
  morv_test::FakeWebSocketServer agent;
  // The agent answers nothing and does not close, so the end has to come from the session.
  agent.on_message([](const WsMessage&) { return std::vector<WsAction>{}; });
  RealtimeTrace trace;
  auto output = std::make_shared<RecordingOutput>("output", &trace);
  // The order is the point here: the audio ahead of the termination has to be sent, the image and
  // the text activity are refused on the way, and the audio behind the termination must not reach
  // the agent.
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{1, 2, 3, 4})),
          ScriptedInput::put(RealtimeEvent::input_image(RealtimeBytes{0xff, 0xd8})),
          ScriptedInput::put(RealtimeEvent::activity(RealtimeActivityType::kTextComplete)),
          ScriptedInput::put(RealtimeEvent::activity(RealtimeActivityType::kTermination)),
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{5, 6}))},
      "input", &trace);
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url());

  run_session(session, input, output);

  // The code is waited for because the server may note the close frame a little later than the
  // session returns.
  EXPECT_EQ(agent.wait_for_close_codes(1), std::vector<std::uint16_t>{1000});
  // One message means that the first audio was sent before the close and that the last one, {5,
  // 6}, was not.
  ASSERT_EQ(agent.received().size(), 1u);
  // The expected frame is spelled out as bytes, so this check does not lean on the encoder that
  // the session uses.
  EXPECT_EQ(agent.received()[0].data,
            std::string("\x12\x0b\x1a\x04\x01\x02\x03\x04\x20\x80\x7d\x28\x01", 13));
  EXPECT_TRUE(logs.contains(LogLevel::kWarning,
                            "Image input is currently not supported in Pipecat realtime session."));
  // No text event is in this script. The text-complete activity alone causes this warning, with
  // the same wording as for text input.
  EXPECT_TRUE(logs.contains(LogLevel::kWarning,
                            "Text input is currently not supported in Pipecat realtime session."));
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
  EXPECT_EQ(trace, (RealtimeTrace{"init input", "init output", "close input", "close output"}));
}

// An agent's close ends the conversation normally only with 1000, 1001 or
// no code, as the websocket library's own iteration does; a Pipecat agent
// hangs up with 1009 on a frame too large for it, and that is no success.
TEST(PipecatRealtimeSession, OnlyANormalCloseFromTheAgentEndsTheConversationNormally) {
  // The raised text is compared with the result of conversation_failure, so an ending that should
  // be normal is written as that function's "<no error>".
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string raised;  // "<no error>": ended normally
  };
  // In the failing cases the same code and reason appear twice, because the client answers a close
  // frame by sending its contents back. A reason, where there is one, follows the name of the
  // code.
  const std::vector<Case> cases = {
      {1000, "", "<no error>"},
      {1001, "", "<no error>"},
      {1009, "",
       "websockets.exceptions.ConnectionClosedError: received 1009 (message too big); "
       "then sent 1009 (message too big)"},
      {1011, "pipeline failed",
       "websockets.exceptions.ConnectionClosedError: received 1011 (internal error) pipeline "
       "failed; then sent 1011 (internal error) pipeline failed"},
      {4000, "",
       "websockets.exceptions.ConnectionClosedError: received 4000 (private use); "
       "then sent 4000 (private use)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    morv_test::FakeWebSocketServer agent;
    // The agent speaks first and then closes, and the input's script is empty, so the close code
    // is all that differs between the cases.
    agent.greet({WsAction::binary(recorded_frame("text")), WsAction::close(c.code, c.reason)});
    auto output = std::make_shared<RecordingOutput>();
    auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{});
    morv_core::LogCapture logs;
    PipecatRealtimeSession session(agent.url());

    EXPECT_EQ(conversation_failure([&] { run_session(session, input, output); }), c.raised);

    const bool normal = c.raised == "<no error>";
    // After a failing close the test leaves open whether the text sent ahead of it was still
    // handled, since the failure may stop the output loop first.
    if (normal) {
      EXPECT_EQ(output->events, std::vector{RealtimeEvent::output_text("Hello from the agent.")});
    }
    EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), normal ? 1u : 0u);
  }
}

// An agent that never answers the close frame: the end does not wait for it
// as long as a connection may take to open. The guard only catches a session
// that still waits when the old wait (ten seconds) would.
TEST(PipecatRealtimeSession, AnAgentThatNeverAnswersTheCloseFrameDoesNotHoldTheEnd) {
  morv_test::FakeWebSocketServer::Options deaf;
  // The server completes the handshake and then ignores what the client sends, the close frame
  // included.
  deaf.fault = morv_test::FakeWebSocketServer::Fault::kDeafAfterHandshake;
  morv_test::FakeWebSocketServer agent(deaf);
  auto output = std::make_shared<RecordingOutput>();
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{
      ScriptedInput::put(RealtimeEvent::activity(RealtimeActivityType::kTermination))});
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url());
  bool still_waiting = false;

  morv_test::run([&]() -> awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // This creates the coroutine without running it. It starts when the combined wait below is
    // awaited, alongside the guard.
    auto conversation = session.start(InputStreamers{input}, OutputStreamers{output});
    auto guard = [&]() -> awaitable<void> {
      co_await morv_core::sleep_for(8);
      still_waiting = true;
    };
    // The operator finishes with whichever side is done first and cancels the other. If the
    // session ends in time, the flag stays false. If the guard wins after 8 seconds, the session
    // is cancelled and the test fails instead of hanging.
    co_await (std::move(conversation) || guard());
  }());

  EXPECT_FALSE(still_waiting);
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
}

TEST(PipecatRealtimeSession, UnreadableTrafficIsLoggedAndSkipped) {
  // Six bytes are one 16-bit sample for each of three channels, so the length is consistent and
  // the channel count is the one reason to refuse the frame.
  pipecat::Frame three_channels;
  three_channels.mutable_audio()->set_audio("abcdef");
  three_channels.mutable_audio()->set_num_channels(3);
  // Neither rate nor channel count is set. Such audio is taken to be in the output format already
  // and passes through unchanged, so "wxyz" is expected below.
  pipecat::Frame unlabelled;
  unlabelled.mutable_audio()->set_audio("wxyz");

  morv_test::FakeWebSocketServer agent;
  // The unreadable frames come first and the good ones last. A session that gave up on any of them
  // would not deliver the final text.
  agent.greet({WsAction::text(R"({"type":"hello"})"),
               WsAction::binary(std::string("\x12\x05\x1a", 3)), WsAction::binary(""),
               WsAction::binary(std::string("\x4a\x01z", 3)),
               WsAction::binary(three_channels.SerializeAsString()),
               WsAction::binary(unlabelled.SerializeAsString()),
               WsAction::binary(recorded_frame("text")), WsAction::close(1000)});
  auto output = std::make_shared<RecordingOutput>();
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{});
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url());

  run_session(session, input, output);

  // Five of the seven frames ahead of the close are skipped, which leaves the unlabelled audio and
  // the text, in the order they were sent.
  ASSERT_EQ(output->events.size(), 2u);
  EXPECT_EQ(output->events[0], RealtimeEvent::output_audio(as_bytes("wxyz")));
  EXPECT_EQ(output->events[1], RealtimeEvent::output_text("Hello from the agent."));
  EXPECT_TRUE(
      logs.contains(LogLevel::kWarning, "Ignoring unexpected text frame from Pipecat agent."));
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Malformed Pipecat frame: "), 1u);
  // An empty payload is a valid protobuf message with nothing set, so it counts as a frame of no
  // type and not as a malformed one.
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Ignoring unsupported Pipecat frame type: None"), 2u);
  EXPECT_TRUE(logs.contains(LogLevel::kWarning,
                            "Ignoring Pipecat audio frame with unsupported channel count: 3"));
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
}

TEST(PipecatRealtimeSession, FramesUpToSixteenMebibytesPassAndLargerOnesFailTheConnection) {
  // The frame adds 10 bytes around the text, a one-byte tag and a four-byte length at each of two
  // levels, so 16777206 characters give 16777216 bytes, exactly 16 MiB.
  const std::string largest = message_frame(std::string(16777206, 'x'));
  // Both sides of the limit are tested one byte apart, so the test stops here if the encoded size
  // is not exactly the limit.
  ASSERT_EQ(largest.size(), 16777216u);
  morv_test::FakeWebSocketServer agent;
  agent.greet({WsAction::binary(largest)});
  // One byte above the limit. The content does not matter, because the size alone has to fail the
  // connection.
  agent.on_message(
      [](const WsMessage&) { return std::vector{WsAction::binary(std::string(16777217, '\0'))}; });
  auto output = std::make_shared<RecordingOutput>();
  // The input waits until the largest frame has been handled before it triggers the oversized one.
  // Without the wait, the failure could overtake the delivery that is checked below.
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{
      ScriptedInput::wait_for(output, 1),
      ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{1, 2}))});
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url());

  EXPECT_ANY_THROW(run_session(session, input, output));

  ASSERT_EQ(output->events.size(), 1u);
  EXPECT_EQ(output->events[0].text().size(), 16777206u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 0u);
}

// Never finishes handling its first event, so an interruption that arrives
// behind it is never cleared by the output loop.
class StuckOnFirstEvent : public RecordingOutput {
 public:
  awaitable<void> handle(const RealtimeEvent& event) override {
    // The flag is set before the wait and outlives the failed attempt, so the first event of the
    // next attempt goes straight to the recording.
    if (!stuck_) {
      stuck_ = true;
      // Nothing else can reach this local event to set it, so only cancellation ends the wait. The
      // event being handled is then not recorded.
      morv_core::AsyncEvent never;
      co_await never.wait();
    }
    co_await RecordingOutput::handle(event);
  }

 private:
  bool stuck_ = false;
};

TEST(PipecatRealtimeSession, AnInterruptionLeftOverFromAFailedAttemptIsCleared) {
  morv_test::FakeWebSocketServer agent;
  int attempts = 0;
  agent.on_message([&](const WsMessage&) {
    // The text blocks the output loop, the interruption behind it raises the flag with nobody to
    // clear it, and the oversized message then fails the attempt.
    if (++attempts == 1) {
      return std::vector{WsAction::binary(recorded_frame("text")),
                         WsAction::binary(recorded_frame("interruption")),
                         WsAction::binary(std::string(16777217, '\0'))};
    }
    // If the flag were still up from the first attempt, this message would be in danger of being
    // dropped as stale output.
    return std::vector{WsAction::binary(message_frame("again")), WsAction::close(1000)};
  });
  auto output = std::make_shared<StuckOnFirstEvent>();
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{
      ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{1, 2}))});
  morv_core::RetryConfig one_retry;
  // One retry allows two attempts in all, and a base delay of zero starts the second without a
  // pause.
  one_retry.max_retries = 1;
  one_retry.base_delay = 0.0;
  PipecatRealtimeSession session(agent.url(), one_retry);

  run_session(session, input, output);

  // The agent got a message on both connections, so the failure of the first led to a retry and
  // did not reach the caller.
  EXPECT_EQ(attempts, 2);
  // The text of the first attempt is missing because its handling was cancelled before it could be
  // recorded.
  EXPECT_EQ(output->events, std::vector{RealtimeEvent::output_text("again")});
}

TEST(PipecatRealtimeSession, RefusedConnectionFailsWithoutTouchingTheStreamers) {
  morv_test::FakeWebSocketServer::Options refusing;
  // The server turns the websocket handshake down with HTTP status 403, so no connection ever
  // opens.
  refusing.reject_status = 403;
  morv_test::FakeWebSocketServer agent(refusing);
  RealtimeTrace trace;
  auto output = std::make_shared<RecordingOutput>("output", &trace);
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{}, "input", &trace);
  morv_core::LogCapture logs;
  PipecatRealtimeSession session(agent.url());

  EXPECT_ANY_THROW(run_session(session, input, output));

  // The streamers are initialized after the connection is open. With no connection they are
  // neither initialized nor closed, while the start has already been logged.
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "Starting 'PipecatRealtimeSession'."));
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 0u);
}

TEST(PipecatRealtimeSession, ConstructionNeedsTheWebsocketClientAndTheAudioConversion) {
  morv_core::LogCapture logs;
  // Construction stores the URL without parsing it, so a bad one shows up when the session
  // connects.
  PipecatRealtimeSession session("not even a url");
  EXPECT_EQ(session.websocket_url, "not even a url");
  EXPECT_EQ(logs.count(LogLevel::kInfo,
                       "The 'PipecatRealtimeSession' class is currently in beta and may be subject "
                       "to changes in the future.\nIt is intended only for quick prototyping in "
                       "local environments.\nPlease avoid using it in production environments."),
            1u);

  // From here to the end of the test the package counts as not installed. Clearing the log next
  // removes the first session's notice, so that the last check can be met only by the second
  // construction.
  morv_core::HideOptionalPackageForTesting hide("pydub");
  logs.clear();
  EXPECT_THROW(PipecatRealtimeSession("ws://127.0.0.1:1"), morv_core::ImportError);
  // The notice is logged before the packages are checked, so it appears even when the constructor
  // throws.
  EXPECT_TRUE(logs.contains(LogLevel::kInfo, "is currently in beta"));
}

// The orchestrator on a live connection, its loops driven by hand.
class PipecatExchange : public ::testing::Test {
 protected:
  // Connects, builds the orchestrator, runs the body and closes the connection, all in one
  // coroutine. The orchestrator works on locals of that coroutine, so a body must not keep its
  // reference after it returns.
  template <typename Body>
  void with_orchestrator(Body body) {
    morv_test::run([&]() -> awaitable<void> {
      auto websocket = co_await platform::http::WebSocketClient::connect(agent_.url());
      platform::pipecat::FrameConnection agent(websocket);
      // There are no input streamers, and none of the orchestrator's loops is started here. A body
      // calls the parts it wants to test.
      internal::PipecatRealtimeOrchestrator orchestrator(
          agent, {input_queue_,
                  output_queue_,
                  {},
                  {output_},
                  state_,
                  morv_core::LoggerManager().get_logger("pipecat_exchange_test")});
      // A session would initialize its streamers itself. Without one it has to be done here,
      // before the body can let events reach the output.
      co_await output_->initialize(state_);
      co_await body(orchestrator);
      co_await websocket.close();
    }());
  }

  morv_test::FakeWebSocketServer agent_;
  std::shared_ptr<schema::RealtimeEventQueue> input_queue_ =
      std::make_shared<schema::RealtimeEventQueue>();
  // Events made from agent frames wait here until a body runs the output loop, which lets a test
  // build up a backlog first.
  std::shared_ptr<schema::RealtimeEventQueue> output_queue_ =
      std::make_shared<schema::RealtimeEventQueue>();
  // One state is shared by the orchestrator, the output and the test, so a body can read the
  // interruption flag that the orchestrator raised.
  std::shared_ptr<schema::RealtimeState> state_ = std::make_shared<schema::RealtimeState>();
  std::shared_ptr<RecordingOutput> output_ = std::make_shared<RecordingOutput>();
};

TEST_F(PipecatExchange, InterruptionDropsTheAudioStillQueuedAheadOfIt) {
  with_orchestrator([&](internal::PipecatRealtimeOrchestrator& orchestrator) -> awaitable<void> {
    using platform::pipecat::AgentFrame;
    AgentFrame stale;
    stale.frame_case = AgentFrame::Case::kAudio;
    stale.audio.audio = "old!";
    AgentFrame interruption;
    interruption.frame_case = AgentFrame::Case::kInterruption;
    AgentFrame fresh;
    fresh.frame_case = AgentFrame::Case::kAudio;
    fresh.audio.audio = "new!";
    // All four frames are processed before the output loop runs, so the two stale ones are certain
    // to be waiting when the interruption arrives.
    for (const AgentFrame* frame : {&stale, &stale, &interruption, &fresh}) {
      co_await orchestrator._process_model_output(*frame);
    }
    // With no output loop running yet, nothing has cleared the flag that the interruption raised.
    const bool interrupted = co_await state_->get_interruption();
    EXPECT_TRUE(interrupted);
    // The function is kept in a named variable because the coroutine uses the captures stored in
    // it, which must last until the task group has finished.
    std::function<awaitable<void>(morv_core::TaskGroup&)> pump =
        [&](morv_core::TaskGroup& group) -> awaitable<void> {
      morv_core::TaskHandle task = group.spawn([&] { return orchestrator._stream_output(); });
      co_await output_->wait_for(2);
      // The output loop keeps waiting for more events, so it is cancelled once the two expected
      // ones are in. Otherwise the task group would wait for it without end.
      task.cancel();
    };
    co_await morv_core::with_task_group(pump);
  });

  // Of four frames two remain: both stale chunks are gone, and the fresh one behind the
  // interruption is kept.
  ASSERT_EQ(output_->events.size(), 2u);
  EXPECT_TRUE(output_->events[0].is_activity(RealtimeActivityType::kInterruption));
  EXPECT_EQ(output_->events[1], RealtimeEvent::output_audio(as_bytes("new!")));
}

TEST_F(PipecatExchange, OutputAudioIsResampledThenDownMixed) {
  struct Case {
    int rate;
    int channels;
    std::size_t expected_bytes;
  };
  const std::vector<Case> cases = {
      {24000, 2, 2400},  // 0.05 s: down-mixed only
      {16000, 1, 2400},  // resampled only
      {48000, 2, 2400},  // both
      {24000, 1, 2400},  // passed as it is
  };
  with_orchestrator([&](internal::PipecatRealtimeOrchestrator& orchestrator) -> awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
      platform::pipecat::AudioFrame audio;
      // A twentieth of the rate is 0.05 s of samples for each channel, such as 800 at 16 kHz. At
      // 24 kHz mono every case comes to 1200 samples, or 2400 bytes.
      audio.audio =
          morv_test::pcm16_sine(c.rate, c.channels, static_cast<std::size_t>(c.rate / 20), 8000);
      audio.sample_rate = static_cast<std::uint32_t>(c.rate);
      audio.num_channels = static_cast<std::uint32_t>(c.channels);
      const std::optional<std::string> converted = orchestrator._convert_output_audio(audio);
      // A missing result is reported and skipped so that the other cases still run. The ASSERT
      // macros cannot be used here, as they contain a plain return, which a coroutine does not
      // allow.
      if (!converted) {
        ADD_FAILURE() << "not converted";
        continue;
      }
      EXPECT_NEAR(static_cast<double>(converted->size()), static_cast<double>(c.expected_bytes),
                  4.0);
      EXPECT_NEAR(morv_test::pcm16_rms(*converted, 100), 8000 / std::sqrt(2.0), 120.0);
    }
    // With no rate or channel count set, even a single sample must come back exactly as it went
    // in.
    platform::pipecat::AudioFrame unchanged;
    unchanged.audio = "\x01\x02";
    EXPECT_EQ(orchestrator._convert_output_audio(unchanged), std::string("\x01\x02"));
    // Nothing in this body is awaited, so this statement is what makes the lambda a coroutine.
    co_return;
  });
}

// The output of a frame grows with the ratio of the rates, so a frame that
// claims a rate far from speech's (or one that would come out longer than
// any real frame) is skipped with a warning, as an unreadable frame is.
TEST_F(PipecatExchange, AudioFramesOfUnsupportedRateOrSizeAreSkippedWithAWarning) {
  struct Case {
    std::uint32_t rate;
    std::size_t bytes;
    std::optional<std::string> warning;  // none: converted
  };
  const std::string rate_warning = "Ignoring Pipecat audio frame with unsupported sample rate: ";
  // The accepted rates run from 8000 to 192000 with both ends included, and the cases sit on each
  // end and one step outside it. At 1 Hz, 16384 bytes are 8192 samples, or 8192 seconds, which
  // would grow to about 393 MB at 24 kHz.
  const std::vector<Case> cases = {
      {1, 16384, rate_warning + "1"},
      {7999, 320, rate_warning + "7999"},
      {192001, 320, rate_warning + "192001"},
      {8000, 320, std::nullopt},
      {192000, 320, std::nullopt},
      // 61 s at 8 kHz would come out as 61 s at 24 kHz.
      {8000, 8000 * 2 * 61, "Ignoring Pipecat audio frame longer than 60 seconds"},
  };
  morv_core::LogCapture logs;
  with_orchestrator([&](internal::PipecatRealtimeOrchestrator& orchestrator) -> awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bytes) + " bytes");
      // Each case starts with an empty log, since the checks below compare the whole list of
      // warnings and not just one entry.
      logs.clear();
      platform::pipecat::AudioFrame audio;
      audio.audio = std::string(c.bytes, '\x01');
      audio.sample_rate = c.rate;
      audio.num_channels = 1;
      const std::optional<std::string> converted = orchestrator._convert_output_audio(audio);
      if (c.warning) {
        EXPECT_FALSE(converted.has_value());
        // Comparing the full list also shows that a skipped frame gives exactly one warning.
        EXPECT_EQ(logs.messages(LogLevel::kWarning), std::vector<std::string>{*c.warning});
      } else {
        EXPECT_TRUE(converted.has_value());
        EXPECT_TRUE(logs.messages(LogLevel::kWarning).empty());
      }
    }
    co_return;
  });
}

}  // namespace
}  // namespace morv_inference::realtime_session
