// The LiveKit session against a fake room that plays the far side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/livekit_orchestrator.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "platform/livekit/access_token.hpp"
#include "tests/support/fake_livekit_room.hpp"
#include "tests/support/pcm_samples.hpp"
#include "tests/support/pieces_required.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using internal::LiveKitRealtimeOrchestrator;
using morv_core::LogLevel;
using morv_test::FakeRoomLog;
using morv_test::FakeRoomScript;
using morv_test::realtime::RealtimeTrace;
using morv_test::realtime::RecordingOutput;
using morv_test::realtime::ScriptedInput;
using platform::livekit::AudioFrame;
using platform::livekit::AudioFrameEvent;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeEvent;
using schema::RealtimeEventType;

// A session is constructed only where LiveKit's client core loads ("livekit"
// counts as installed then), even with a room factory of the test's own.
// Without the core the test skips; under CI=true, where the run provides the
// core (CI, the sanitizer steps), it fails instead.
#define SKIP_WITHOUT_LIVEKIT()                                                       \
  if (platform::livekit::livekit_library_loads()) {                                  \
  } else if (morv_test::pieces_required()) {                                         \
    GTEST_FAIL() << "CI=true needs LiveKit's client core, which does not load here"; \
  } else                                                                             \
    GTEST_SKIP() << "LiveKit's client core does not load here (scripts/install-livekit)"

// Logged at info level when a conversation ends normally. The tests expect it once after a
// termination or an outside cancellation, and not at all after a failure.
constexpr std::string_view kSuccessLine = "Conversation ended successfully.";
// Shared by the session, which signs with it, and the fake room's script. The first test also
// searches the log records for it, so it has to be a string that would not turn up in a message by
// chance.
constexpr std::string_view kSecret = "livekit-test-secret";

// Builds a mono frame of 16-bit samples, two bytes each: 960 bytes of PCM give 480 samples. An
// empty string gives a frame with no samples.
AudioFrame remote_frame(std::string pcm, int rate) {
  // Taken before `pcm` is moved into the frame, because its size can't be relied on afterwards.
  const int samples = static_cast<int>(pcm.size() / 2);
  return AudioFrame{std::move(pcm), rate, 1, samples};
}

// Copies the characters one by one into the byte type, so that PCM held in a string can be
// compared with `event.bytes()`.
RealtimeBytes livekit_bytes(const std::string& text) {
  return RealtimeBytes(text.begin(), text.end());
}

// Collects the texts in the order the events arrived. Asking `has_text()` before `text()` skips
// events of the same type that carry some other payload.
std::vector<std::string> texts_of(const std::vector<RealtimeEvent>& events,
                                  RealtimeEventType type) {
  std::vector<std::string> texts;
  for (const RealtimeEvent& event : events) {
    if (event.type == type && event.has_text()) {
      texts.push_back(event.text());
    }
  }
  return texts;
}

// Sets the interruption flag as it starts: LiveKit output must not care.
class InterruptedOutput : public RecordingOutput {
 public:
  awaitable<void> initialize(std::shared_ptr<schema::RealtimeState> state) override {
    // `state` is copied here rather than moved, because the next line still needs it to set the
    // flag.
    co_await RecordingOutput::initialize(state);
    co_await state->set_interruption(true);
  }
};

// Takes the script by value, so setting the secret leaves the caller's copy alone and a case table
// can be reused. The session and the script must hold the same secret, and the log must be a fresh
// one if `calls()` is to describe a single session.
LiveKitRealtimeSession make_session(std::shared_ptr<FakeRoomLog> log, FakeRoomScript script) {
  script.api_secret = std::string(kSecret);
  return LiveKitRealtimeSession("wss://room.example", "APIkey", std::string(kSecret), "support",
                                "caller-1", std::nullopt,
                                morv_test::fake_livekit_rooms(std::move(log), std::move(script)));
}

TEST(LiveKitRealtimeSession, ConversationThroughTheRoom) {
  SKIP_WITHOUT_LIVEKIT();
  // A magnitude of 33 is one above what the noise gate drops, so this is the quietest constant
  // frame that still gets through.
  const std::string loud = morv_test::pcm16_constant(480, 33);
  // 960 samples at 48000 Hz last 20 ms. At 24000 Hz that is 480 samples, or 960 bytes, which is
  // the size expected of the second audio event below.
  const std::string speech48k = morv_test::pcm16_sine(48000, 1, 960, 12000, 440.0);
  FakeRoomScript script;
  // Of these five frames two become events: the ones with magnitudes 0 and 32 count as noise, and
  // so does the empty one at the end.
  script.tracks.push_back(morv_test::fake_audio_track(
      "TR_voice",
      {remote_frame(morv_test::pcm16_constant(480, 0), 24000),
       remote_frame(morv_test::pcm16_constant(480, 32), 24000), remote_frame(loud, 24000),
       remote_frame(speech48k, 48000), remote_frame("", 24000)}));
  morv_test::FakeRemoteTrack camera = morv_test::fake_audio_track("TR_camera", {});
  // A video track yields no events. It is here to show that the audio count stays at two with a
  // camera in the room.
  camera.kind = platform::livekit::TrackKind::kVideo;
  script.tracks.push_back(camera);
  script.texts.push_back(morv_test::fake_text_stream("agent", {"Hel", "lo ", "there"}));
  // Marked final with a lower-case "true", this stream repeats the text already sent in pieces.
  // Reading it would deliver "Hello there" a second time.
  script.texts.push_back(
      morv_test::fake_text_stream("agent", {"Hello there"}, {{"lk.transcription_final", "true"}}));
  // "True" with a capital is not taken as the final mark, so "Bye" is delivered like an ordinary
  // stream. The comparison is case-sensitive.
  script.texts.push_back(
      morv_test::fake_text_stream("agent", {"Bye"}, {{"lk.transcription_final", "True"}}));
  // The sender's identity decides the direction: "caller-1" is the session's own identity, so
  // these chunks come out as input events, while those of "agent" come out as output.
  script.texts.push_back(morv_test::fake_text_stream("caller-1", {"what's", " up"}));

  auto log = std::make_shared<FakeRoomLog>();
  LiveKitRealtimeSession session = make_session(log, script);
  RealtimeTrace trace;
  auto output = std::make_shared<RecordingOutput>("output", &trace);
  auto interrupted = std::make_shared<InterruptedOutput>();
  // 2 audio events, 4 + 1 output chunks, 2 completions, 2 input chunks.
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes(3200, 7))),
          ScriptedInput::put(RealtimeEvent::input_text("typed")),
          ScriptedInput::put(RealtimeEvent::input_image(RealtimeBytes{0xff, 0xd8})),
          ScriptedInput::put(RealtimeEvent::input_audio(RealtimeBytes{1, 2, 3, 4, 5})),
          ScriptedInput::wait_for(output, 10),
          ScriptedInput::put(RealtimeEvent::activity(RealtimeActivityType::kTermination))},
      "input", &trace);
  morv_core::LogCapture logs;

  // Two output streamers run side by side, so the test can check that both receive the same
  // events.
  morv_test::run(session.start(InputStreamers{input}, OutputStreamers{output, interrupted}));

  // The order matters: the microphone is published before the handlers for tracks and texts are
  // registered, and leaving the room comes last.
  EXPECT_EQ(log->calls(),
            (std::vector<std::string>{"connect wss://room.example",
                                      "publish input_audio as microphone", "on track_subscribed",
                                      "text streams lk.transcription", "disconnect"}));
  const auto claims = log->claims();
  EXPECT_EQ(claims["sub"], "caller-1");
  EXPECT_EQ(claims["iss"], "APIkey");
  EXPECT_EQ(claims["video"], morv_core::Json::parse(R"({"room":"support","roomJoin":true})"));

  const auto source = log->source();
  ASSERT_TRUE(source);
  const auto first = source->take_captured();
  ASSERT_TRUE(first);
  // 3200 bytes make 1600 mono samples, sent at 16000 Hz with the bytes unchanged.
  EXPECT_EQ(*first, (AudioFrame{std::string(3200, '\x07'), 16000, 1, 1600}));
  const auto second = source->take_captured();
  ASSERT_TRUE(second);
  // Five bytes hold two whole samples, since 5 / 2 rounds down to 2. The odd byte stays in the
  // data but is not counted as a sample.
  EXPECT_EQ(*second, (AudioFrame{std::string("\x01\x02\x03\x04\x05", 5), 16000, 1, 2}));
  // Nothing more was captured, so the typed text and the image produced no audio frames.
  EXPECT_FALSE(source->take_captured());

  const auto& events = output->events;
  // Ten is made up of two audio events, three chunks of the streamed reply, "Bye", two completions
  // and the caller's two chunks.
  ASSERT_EQ(events.size(), 10u);
  std::vector<RealtimeBytes> audio;
  for (const RealtimeEvent& event : events) {
    if (event.data_type == schema::RealtimeDataType::kAudio) {
      audio.push_back(event.bytes());
    }
  }
  ASSERT_EQ(audio.size(), 2u);
  // A frame already at 24000 Hz arrives byte for byte.
  EXPECT_EQ(audio[0], livekit_bytes(loud));
  // Resampling may gain or lose a little at the ends, so the size may differ by 4 bytes, which is
  // two samples.
  EXPECT_NEAR(static_cast<double>(audio[1].size()), 960.0, 4.0);
  // The two output streams interleave; each keeps its own order, and the
  // final segment is never read.
  std::vector<std::string> output_texts = texts_of(events, RealtimeEventType::kOutput);
  // "Bye" comes from a separate stream and may land anywhere among the other three chunks.
  // Removing it leaves an order that can be compared, and the count of four below proves that it
  // did arrive.
  std::erase(output_texts, "Bye");
  EXPECT_EQ(output_texts, (std::vector<std::string>{"Hel", "lo ", "there"}));
  EXPECT_EQ(texts_of(events, RealtimeEventType::kOutput).size(), 4u);
  EXPECT_EQ(texts_of(events, RealtimeEventType::kInput),
            (std::vector<std::string>{"what's", " up"}));
  // One completion for each agent stream that was read. The stream marked final and the caller's
  // own add none.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const RealtimeEvent& event) {
                            return event.is_activity(RealtimeActivityType::kTextComplete);
                          }),
            2);
  // Every event reached the second streamer too, its flag set throughout.
  EXPECT_EQ(interrupted->events, events);
  EXPECT_TRUE(std::all_of(interrupted->interruption_seen.begin(),
                          interrupted->interruption_seen.end(), [](bool set) { return set; }));

  // The input is initialized and closed before the output. The second output streamer was given no
  // trace, so its steps don't appear here.
  EXPECT_EQ(trace, (RealtimeTrace{"init input", "init output", "close input", "close output"}));
  // The typed event is dropped with a single warning instead of ending the conversation.
  EXPECT_EQ(logs.count(LogLevel::kWarning,
                       "Text input is currently not supported in LiveKit realtime session."),
            1u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find(kSecret), std::string::npos) << record.message;
  }
}

TEST(LiveKitRealtimeSession, EveryWayOutLeavesTheRoom) {
  SKIP_WITHOUT_LIVEKIT();
  struct Case {
    std::string name;
    FakeRoomScript script;
    // Whether the failure comes late enough for the streamers to have been initialized. Joining
    // and publishing come first, so a failure in either leaves the trace empty.
    bool streamers_touched;
  };
  FakeRoomScript refusing_join;
  refusing_join.refuse_connect = true;
  FakeRoomScript refusing_publication;
  refusing_publication.refuse_publish = true;
  FakeRoomScript broken_stream;
  broken_stream.texts.push_back(morv_test::fake_text_stream("agent", {"partial"}));
  broken_stream.texts.back().failure = "stream reset";
  const std::vector<Case> cases = {
      {"joining fails", refusing_join, false},
      {"publishing fails", refusing_publication, false},
      {"a transcription stream fails", broken_stream, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log, session and trace are made anew for each case, so the calls of one failure can't
    // satisfy the checks of the next.
    auto log = std::make_shared<FakeRoomLog>();
    LiveKitRealtimeSession session = make_session(log, c.script);
    RealtimeTrace trace;
    auto output = std::make_shared<RecordingOutput>("output", &trace);
    // With no steps, this input queues no termination, so the conversation has to end through the
    // scripted failure.
    auto input =
        std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{}, "input", &trace);
    morv_core::LogCapture logs;

    EXPECT_ANY_THROW(morv_test::run(session.start(InputStreamers{input}, OutputStreamers{output})));

    // Guards the `back()` below, which is undefined on an empty vector.
    ASSERT_FALSE(log->calls().empty());
    // Holds even when connecting was refused: the room is left although it was never joined.
    EXPECT_EQ(log->calls().back(), "disconnect");
    EXPECT_EQ(trace.empty(), !c.streamers_touched);
    EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 0u);
  }
}

TEST(LiveKitRealtimeSession, CancellationFromOutsideIsANormalEnd) {
  SKIP_WITHOUT_LIVEKIT();
  FakeRoomScript script;
  script.texts.push_back(morv_test::fake_text_stream("agent", {"hi"}));
  auto log = std::make_shared<FakeRoomLog>();
  LiveKitRealtimeSession session = make_session(log, script);
  auto output = std::make_shared<RecordingOutput>();
  auto input = std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{});
  morv_core::LogCapture logs;

  // The lambda is a coroutine that reads its captures through the closure object. That temporary
  // lives until the end of this full expression, so `run` must finish within the same statement,
  // as it does here.
  morv_test::run([&]() -> awaitable<void> {
    // Kept in a named variable so that the closure and its captures outlive the suspended
    // `with_task_group` call.
    std::function<awaitable<void>(morv_core::TaskGroup&)> body =
        [&](morv_core::TaskGroup& group) -> awaitable<void> {
      morv_core::TaskHandle conversation = group.spawn(
          [&] { return session.start(InputStreamers{input}, OutputStreamers{output}); });
      // Two events are "hi" and its completion, so the cancellation arrives while the conversation
      // is under way and not before it has begun.
      co_await output->wait_for(2);
      conversation.cancel();
      co_await conversation.wait();
    };
    co_await morv_core::with_task_group(body);
  }());

  EXPECT_EQ(log->calls().back(), "disconnect");
  // A cancelled conversation still logs the success line, unlike one that failed.
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 1u);
}

TEST(LiveKitRealtimeSession, EachAttemptSignsANewTokenForTheSameRoomAndIdentity) {
  SKIP_WITHOUT_LIVEKIT();
  auto log = std::make_shared<FakeRoomLog>();
  FakeRoomScript refusing_join;
  refusing_join.api_secret = std::string(kSecret);
  refusing_join.refuse_connect = true;
  morv_core::RetryConfig one_retry;
  // One retry after the first attempt makes two attempts, and so the two tokens counted below. The
  // zero delay keeps the test from waiting between them.
  one_retry.max_retries = 1;
  one_retry.base_delay = 0.0;
  LiveKitRealtimeSession session("wss://x", "key", std::string(kSecret), std::nullopt, "",
                                 one_retry, morv_test::fake_livekit_rooms(log, refusing_join));
  // The room name was left out and the identity was empty, and both get generated values. 36
  // characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(session.room_name.size(), 36u);
  EXPECT_EQ(session.identity.size(), 36u);
  EXPECT_NE(session.room_name, session.identity);

  EXPECT_ANY_THROW(morv_test::run(session.start(
      InputStreamers{std::make_shared<ScriptedInput>(std::vector<ScriptedInput::Step>{})},
      OutputStreamers{std::make_shared<RecordingOutput>()})));

  const auto tokens = log->tokens();
  ASSERT_EQ(tokens.size(), 2u);
  for (const std::string& token : tokens) {
    // Verifying with the session's secret proves the signature before the claims are compared.
    // Both tokens must name the room and identity that the session already held before it started.
    const auto claims =
        platform::livekit::verify_hs256(token, morv_core::SecretString(std::string(kSecret)));
    EXPECT_EQ(claims["sub"], session.identity);
    EXPECT_EQ(claims["video"]["room"], session.room_name);
  }
}

TEST(LiveKitRealtimeSession, CredentialsComeFromArgumentsThenTheEnvironment) {
  SKIP_WITHOUT_LIVEKIT();
  morv_test::ScopedEnv key("LIVEKIT_API_KEY", "env-key");
  // Set but empty, which counts as not set: the constructor below still reports the secret as
  // missing.
  morv_test::ScopedEnv secret("LIVEKIT_API_SECRET", "");
  EXPECT_EQ(LiveKitRealtimeSession("wss://x", "arg-key", "s").api_key, "arg-key");
  // An empty argument counts as not given, so the key falls back to the environment.
  EXPECT_EQ(LiveKitRealtimeSession("wss://x", "", "s").api_key, "env-key");
  try {
    // The key is found in the environment here, so only the secret can be at fault.
    LiveKitRealtimeSession("wss://x");
    ADD_FAILURE() << "no secret accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "If `api_secret` is not provided, the `LIVEKIT_API_SECRET` environment variable "
                 "must be set.");
  }
  morv_test::ScopedEnv no_key("LIVEKIT_API_KEY", nullptr);
  try {
    // Both credentials are missing now, as the secret's variable is still empty. The message names
    // the key, which shows that the key is checked first.
    LiveKitRealtimeSession("wss://x");
    ADD_FAILURE() << "no key accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "If `api_key` is not provided, the `LIVEKIT_API_KEY` environment variable must "
                 "be set.");
  }
  morv_core::HideOptionalPackageForTesting hide("soxr");
  morv_core::LogCapture logs;
  // Explicit credentials rule out the earlier errors, leaving the hidden resampling package as the
  // cause.
  EXPECT_THROW(LiveKitRealtimeSession("wss://x", "k", "s"), morv_core::ImportError);
  // The capture began after the other constructions, so this notice comes from the one that threw:
  // it is logged before the package check fails.
  EXPECT_TRUE(
      logs.contains(LogLevel::kInfo, "The 'LiveKitRealtimeSession' class is currently in beta"));
}

TEST(LiveKitRealtimeSession, ARoomTheServerClosesEndsTheConversationWithLiveKitsReason) {
  SKIP_WITHOUT_LIVEKIT();
  FakeRoomScript script;
  script.close_reason = "ROOM_DELETED";
  auto log = std::make_shared<FakeRoomLog>();
  LiveKitRealtimeSession session = make_session(log, script);
  RealtimeTrace trace;
  auto output = std::make_shared<RecordingOutput>("output", &trace);
  // Never terminates by itself: only the room's end stops the conversation.
  auto input = std::make_shared<ScriptedInput>(
      std::vector<ScriptedInput::Step>{ScriptedInput::wait_for(output, 1000)}, "input", &trace);
  morv_core::LogCapture logs;

  // The conversation's task group carries it, as it carries a failed task's.
  try {
    morv_test::run(session.start(InputStreamers{input}, OutputStreamers{output}));
    ADD_FAILURE() << "the conversation outlived its room";
  } catch (const morv_core::ExceptionGroup& group) {
    // The group holds the room's closing alone. The streamer tasks stopped because of it add no
    // exceptions of their own.
    ASSERT_EQ(group.exceptions().size(), 1u);
    try {
      // Rethrown to recover its concrete type. Any type other than `ConnectionError` escapes both
      // handlers and fails the test.
      std::rethrow_exception(group.exceptions().front());
    } catch (const morv_core::ConnectionError& error) {
      EXPECT_STREQ(error.what(), "The LiveKit room was closed: ROOM_DELETED");
    }
  }
  const std::vector<std::string> calls = log->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "closed by the server"), calls.end());
  // The session still disconnects on its own side after the server has closed the room.
  EXPECT_EQ(calls.back(), "disconnect");
  EXPECT_EQ(logs.count(LogLevel::kInfo, kSuccessLine), 0u);
}

TEST(LiveKitRealtimeSession, WithoutLiveKitsClientCoreConstructionFails) {
  // Doesn't use the skip macro, because a machine without the core can check the real failure,
  // while one with the core has to hide the package to provoke it.
  if (!platform::livekit::livekit_library_loads()) {
    try {
      LiveKitRealtimeSession("ws://127.0.0.1:9", "k", "s");
      ADD_FAILURE() << "constructed without LiveKit's client core";
    } catch (const morv_core::ImportError& error) {
      EXPECT_NE(std::string(error.what()).find("'livekit'"), std::string::npos) << error.what();
    }
    return;
  }
  {
    // The enclosing block ends the hiding before the last construction, which needs the package
    // visible again.
    morv_core::HideOptionalPackageForTesting hide("livekit");
    EXPECT_THROW(LiveKitRealtimeSession("ws://127.0.0.1:9", "k", "s"), morv_core::ImportError);
  }
  // The default room joining LiveKit for real: tests/platform/livekit_ffi.
  EXPECT_NO_THROW(LiveKitRealtimeSession("ws://127.0.0.1:9", "k", "s"));
}

TEST(LiveKitMediaBridge, NoiseGate) {
  // Overwrites the first `count` of 480 samples at magnitude 1000 with values of magnitude 29492,
  // negative at even positions and positive at odd ones. Sample `i` starts at byte `2 * i`.
  const auto with_spikes = [](std::size_t count) {
    std::string pcm = morv_test::pcm16_constant(480, 1000);
    for (std::size_t i = 0; i < count; ++i) {
      pcm.replace(2 * i, 2, morv_test::pcm16_constant(1, i % 2 ? 29492 : -29492));
    }
    return pcm;
  };
  struct Case {
    std::string name;
    AudioFrame frame;
    bool noise;
  };
  // The cases sit on both sides of each limit. Magnitude 32 is noise and 33 is not; 4 spikes in
  // 480 (0.83%) pass and 5 (1.04%) don't; 29491 throughout is no spike, while 29492 is. A frame
  // whose sample count is 0 is noise however loud its data.
  const std::vector<Case> cases = {
      {"no samples", AudioFrame{"", 24000, 1, 0}, true},
      {"no duration", AudioFrame{morv_test::pcm16_constant(480, 5000), 24000, 1, 0}, true},
      {"silence", remote_frame(morv_test::pcm16_constant(480, 0), 24000), true},
      {"magnitude 32", remote_frame(morv_test::pcm16_constant(480, -32), 24000), true},
      {"magnitude 33", remote_frame(morv_test::pcm16_constant(480, 33), 24000), false},
      {"4 spikes in 480", remote_frame(with_spikes(4), 24000), false},
      {"5 spikes in 480", remote_frame(with_spikes(5), 24000), true},
      {"just under a spike", remote_frame(morv_test::pcm16_constant(480, 29491), 24000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiveKitRealtimeOrchestrator::_is_noise_audio(AudioFrameEvent{c.frame}), c.noise)
        << c.name;
  }
}

TEST(LiveKitMediaBridge, ResamplingHalvesFortyEightKilohertzAndClipsAtFullScale) {
  const std::string speech = morv_test::pcm16_sine(48000, 1, 4800, 10000, 440.0);
  const std::string half = LiveKitRealtimeOrchestrator::_resample_audio(speech, 48000, 24000);
  // 4800 samples at 48000 Hz become about 2400 at 24000 Hz, which is 4800 bytes.
  EXPECT_NEAR(static_cast<double>(half.size()), 4800.0, 4.0);

  // A jump from one end of the 16-bit range to the other makes a resampling filter overshoot.
  // Those values must be held at the limits, since wrapping round would turn a peak into its
  // opposite.
  const std::string square =
      morv_test::pcm16_constant(4800, 32767) + morv_test::pcm16_constant(4800, -32768);
  const std::string converted = LiveKitRealtimeOrchestrator::_resample_audio(square, 48000, 16000);
  // Both extremes start at 0, so an empty result fails the checks below instead of passing
  // unnoticed.
  std::int16_t highest = 0;
  std::int16_t lowest = 0;
  for (std::size_t i = 0; i < converted.size() / 2; ++i) {
    const std::int16_t value = morv_test::pcm16_at(converted, i);
    highest = std::max(highest, value);
    lowest = std::min(lowest, value);
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32768);
}

}  // namespace
}  // namespace morv_inference::realtime_session
