// The LiveKit session in real rooms: a LiveKit server and far sides written
// with LiveKit's Python SDK (far_side.py), driven over a loopback control
// connection each.
//
// Runs only inside run_in_room, which makes the network namespace, starts the
// server and passes where everything is in LIVEKIT_E2E_* variables and the
// keys in LIVEKIT_API_KEY / LIVEKIT_API_SECRET. The room carries Opus, so
// audio is judged by level, frequency and duration, never byte for byte.
// Every wait is for a condition and bounded; nothing depends on how long a
// step takes.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/async_queue.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/child_process.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#if MORV_LIVEKIT_FFI
#include "platform/livekit/internal/ffi_client.hpp"
#endif
#include "platform/livekit/room.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using boost::asio::ip::tcp;
using morv_core::Json;
using morv_test::realtime::RecordingOutput;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventType;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Generous bounds for conditions that a healthy run meets in a second or two.
constexpr auto kStepLimit = 30s;
// A join that cannot succeed must fail well inside this.
constexpr auto kFailedJoinLimit = 60s;
constexpr int kOutputRate = 24000;
constexpr int kInputRate = 16000;
// The level a frame must reach to count as sound, not silence (of full scale).
constexpr double kSoundRms = 0.01;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run this through run_in_room");
  }
  return value;
}

// `work`'s outcome, or an error naming `what` when it has not finished
// within `limit`. (Asio's `||` waits for the first to succeed, so the work's
// failure is caught here and raised once the race is over.)
template <typename T>
awaitable<T> within(std::chrono::steady_clock::duration limit, std::string what,
                    awaitable<T> work) {
  using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<Result> result;
  std::exception_ptr error;
  auto guarded = [&]() -> awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        result.emplace();
      } else {
        result.emplace(co_await std::move(work));
      }
    } catch (...) {
      error = std::current_exception();
    }
  };
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  const auto outcome = co_await (guarded() || timer.async_wait(use_awaitable));
  if (outcome.index() == 1) {
    throw std::runtime_error("gave up waiting for " + what);
  }
  if (error) {
    std::rethrow_exception(error);
  }
  if constexpr (!std::is_void_v<T>) {
    co_return std::move(*result);
  }
}

// ---- audio judged by level, frequency and duration ----

std::vector<std::int16_t> samples_of(const RealtimeBytes& pcm) {
  std::vector<std::int16_t> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  return samples;
}

double rms_of(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  for (const std::int16_t s : samples) {
    sum += (s / 32768.0) * (s / 32768.0);
  }
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The frequency of a pure tone, from its zero crossings.
double frequency_of(const std::vector<std::int16_t>& samples, int rate) {
  if (samples.size() < 2) {
    return 0;
  }
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
  }
  return static_cast<double>(crossings) / 2.0 / (static_cast<double>(samples.size()) / rate);
}

bool near(double value, double target, double tolerance) {
  return std::abs(value - target) <= tolerance * target;
}

// What the output streamers received as audio, each event taken as 24 kHz
// mono PCM16.
struct HeardAudio {
  int frames = 0;
  int quiet_frames = 0;  // below the noise gate's level: none may pass it
  double seconds = 0;
  // Each frame's length and frequency (0 for a frame below kSoundRms).
  std::vector<double> frame_seconds;
  std::vector<double> frame_hz;

  // Seconds of the frames whose frequency is within 15% of `hz`.
  double seconds_near(double hz) const {
    double total = 0;
    for (std::size_t i = 0; i < frame_hz.size(); ++i) {
      total += near(frame_hz[i], hz, 0.15) ? frame_seconds[i] : 0.0;
    }
    return total;
  }
};

// What came from the event `from` on.
HeardAudio heard_audio(const std::vector<RealtimeEvent>& events, std::size_t from = 0) {
  HeardAudio heard;
  for (std::size_t i = from; i < events.size(); ++i) {
    const RealtimeEvent& event = events[i];
    if (event.type != RealtimeEventType::kOutput || event.data_type != RealtimeDataType::kAudio) {
      continue;
    }
    const std::vector<std::int16_t> frame = samples_of(event.bytes());
    ++heard.frames;
    // The gate's own threshold is 0.001 of full scale.
    heard.quiet_frames += rms_of(frame) < 0.001 ? 1 : 0;
    const double seconds = static_cast<double>(frame.size()) / kOutputRate;
    heard.seconds += seconds;
    heard.frame_seconds.push_back(seconds);
    heard.frame_hz.push_back(rms_of(frame) >= kSoundRms ? frequency_of(frame, kOutputRate) : 0.0);
  }
  return heard;
}

std::string describe(const HeardAudio& heard) {
  return std::to_string(heard.frames) + " frames, " + std::to_string(heard.seconds) + " s, " +
         std::to_string(heard.quiet_frames) + " below the gate";
}

// ---- the session's side ----

// A microphone stand-in: 20 ms chunks of a sine at 16 kHz, paced as a device
// would deliver them, until `finish` puts the termination.
class ToneInput : public input_streamer::BaseInputStreamer {
 public:
  explicit ToneInput(double hz, double amplitude = 8000) : hz_(hz), amplitude_(amplitude) {}

  void finish() { finish_.set(); }

  awaitable<void> stream_input() override {
    _validate_initialization();
    auto queue = input_queue;
    boost::asio::steady_timer pace(co_await boost::asio::this_coro::executor);
    constexpr int kChunk = kInputRate / 50;
    std::int64_t sample = 0;
    while (!finish_.is_set()) {
      if (hz_ > 0) {
        std::string pcm;
        for (int i = 0; i < kChunk; ++i, ++sample) {
          const auto value = static_cast<std::int16_t>(
              std::lround(amplitude_ * std::sin(2 * std::numbers::pi * hz_ *
                                                static_cast<double>(sample) / kInputRate)));
          pcm.push_back(static_cast<char>(value & 0xff));
          pcm.push_back(static_cast<char>((value >> 8) & 0xff));
        }
        queue->put_nowait(RealtimeEvent::input_audio(RealtimeBytes(pcm.begin(), pcm.end())));
      }
      pace.expires_after(20ms);
      co_await (pace.async_wait(use_awaitable) || finish_.wait());
    }
    queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
    morv_core::AsyncEvent never;
    co_await never.wait();
  }
  std::string class_name() const override { return "ToneInput"; }

 private:
  double hz_;
  double amplitude_;
  morv_core::AsyncEvent finish_;
};

// Returns once `condition` holds for what `output` has received.
template <typename Condition>
awaitable<void> until(RecordingOutput& output, std::string what, Condition condition) {
  auto wait = [&]() -> awaitable<void> {
    while (!condition(output.events)) {
      co_await output.wait_for(output.events.size() + 1);
    }
  };
  co_await within(kStepLimit, std::move(what), wait());
}

// The remote participants whose tracks the session opened a stream on, in
// order: a far side that speaks only once its listener is there loses none
// of its first words, however slowly the session takes its track up.
class StreamsOpened {
 public:
  void opened(std::string identity) { identities_.put_nowait(std::move(identity)); }

  // Returns at the next opening for `identity`; earlier ones for others are
  // passed over.
  awaitable<void> expect(std::string identity) {
    auto next = [&]() -> awaitable<void> {
      while (co_await identities_.get() != identity) {
      }
    };
    co_await within(kStepLimit, "the session's stream on the track of " + identity, next());
  }

 private:
  morv_core::AsyncQueue<std::string> identities_;
};

// A remote track of the session's room that reports its stream's opening.
class WatchedTrack : public platform::livekit::RemoteTrack {
 public:
  WatchedTrack(std::shared_ptr<platform::livekit::RemoteTrack> track, std::string identity,
               std::shared_ptr<StreamsOpened> streams)
      : track_(std::move(track)), identity_(std::move(identity)), streams_(std::move(streams)) {}

  std::string sid() const override { return track_->sid(); }
  platform::livekit::TrackKind kind() const override { return track_->kind(); }
  std::unique_ptr<platform::livekit::AudioStream> open_audio_stream() override {
    std::unique_ptr<platform::livekit::AudioStream> stream = track_->open_audio_stream();
    streams_->opened(identity_);
    return stream;
  }

 private:
  std::shared_ptr<platform::livekit::RemoteTrack> track_;
  std::string identity_;
  std::shared_ptr<StreamsOpened> streams_;
};

// The real room of the session, its subscribed tracks watched.
class WatchedRoom : public platform::livekit::Room {
 public:
  explicit WatchedRoom(std::shared_ptr<StreamsOpened> streams)
      : room_(platform::livekit::make_room()), streams_(std::move(streams)) {}

  awaitable<void> connect(std::string url, morv_core::SecretString token) override {
    return room_->connect(std::move(url), std::move(token));
  }
  awaitable<void> disconnect() override { return room_->disconnect(); }
  platform::livekit::LocalParticipant& local_participant() override {
    return room_->local_participant();
  }
  void on(std::string_view event, TrackSubscribedHandler handler) override {
    room_->on(event, [handler = std::move(handler), streams = streams_](
                         std::shared_ptr<platform::livekit::RemoteTrack> track,
                         const platform::livekit::TrackPublication& publication,
                         const platform::livekit::RemoteParticipant& participant) {
      handler(std::make_shared<WatchedTrack>(std::move(track), participant.identity, streams),
              publication, participant);
    });
  }
  void register_text_stream_handler(std::string topic, TextStreamHandler handler) override {
    room_->register_text_stream_handler(std::move(topic), std::move(handler));
  }
  awaitable<std::string> wait_until_closed() override { return room_->wait_until_closed(); }

 private:
  std::unique_ptr<platform::livekit::Room> room_;
  std::shared_ptr<StreamsOpened> streams_;
};

struct Participant {
  explicit Participant(std::string room, std::string identity, double input_hz = 0,
                       std::optional<std::string> secret = std::nullopt,
                       std::optional<std::string> url = std::nullopt)
      : input(std::make_shared<ToneInput>(input_hz)),
        output(std::make_shared<RecordingOutput>()),
        streams(std::make_shared<StreamsOpened>()),
        session(url.value_or(env("LIVEKIT_E2E_URL")), env("LIVEKIT_API_KEY"),
                secret.value_or(env("LIVEKIT_API_SECRET")), std::move(room), std::move(identity),
                std::nullopt,
                [streams = streams] { return std::make_unique<WatchedRoom>(streams); }) {}

  awaitable<void> start() {
    InputStreamers inputs{input};
    OutputStreamers outputs{output};
    co_await session.start(inputs, outputs);
    finished = true;
  }

  std::shared_ptr<ToneInput> input;
  std::shared_ptr<RecordingOutput> output;
  std::shared_ptr<StreamsOpened> streams;
  LiveKitRealtimeSession session;
  bool finished = false;
};

// ---- the far side ----

// A stretch of a far side's voice: a sine of `hz`, or silence for 0.
struct Tone {
  double hz;
  double seconds;
};

// One far_side.py process in a room, with its control connection.
class FarSide {
 public:
  static awaitable<std::unique_ptr<FarSide>> start(std::string room, std::string identity,
                                                   bool agent = false) {
    auto executor = co_await boost::asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // Tied to this process as every peer of the harness is (a kill of the
    // test takes it too); its standard input stays open while this process
    // lives, and the far side leaves the room when it ends.
    std::vector<std::string> argv{"setpriv",
                                  "--pdeathsig",
                                  "KILL",
                                  "--",
                                  env("LIVEKIT_E2E_PYTHON"),
                                  env("LIVEKIT_E2E_FAR_SIDE"),
                                  "--url",
                                  env("LIVEKIT_E2E_URL"),
                                  "--room",
                                  room,
                                  "--identity",
                                  identity,
                                  "--control",
                                  std::to_string(acceptor.local_endpoint().port()),
                                  "--log",
                                  env("LIVEKIT_E2E_LOG_DIR") + "/far_side_" + identity + ".log"};
    if (agent) {
      argv.emplace_back("--agent");
    }
    auto process =
        internal::ChildProcess::spawn(executor, argv, internal::ChildProcess::Pipe::kStdin);
    auto far_side = std::unique_ptr<FarSide>(
        new FarSide(std::move(identity), std::move(process), tcp::socket(executor)));
    far_side->control_ = co_await within(kStepLimit, "the far side's control connection",
                                         acceptor.async_accept(use_awaitable));
    far_side->joined = co_await far_side->expect("joined");
    co_return far_side;
  }

  ~FarSide() { process_->kill_and_reap(); }

  const std::string identity;
  Json joined;

  // The commands of far_side.py.
  awaitable<void> listen(std::string track, double seconds) {
    return send(Json{{"do", "listen"}, {"track", std::move(track)}, {"seconds", seconds}});
  }
  // Plays the segments on a new microphone track "far_voice" at 48 kHz, once,
  // or again and again until `stop`. Held, the track carries silence until
  // `play`.
  awaitable<void> publish(const std::vector<Tone>& segments, bool loop = false, bool hold = false) {
    Json list = Json::array();
    for (const Tone& tone : segments) {
      list.push_back(Json::array({tone.hz, tone.seconds}));
    }
    return send(Json{{"do", "publish"},
                     {"name", "far_voice"},
                     {"rate", 48000},
                     {"segments", std::move(list)},
                     {"loop", loop},
                     {"hold", hold}});
  }
  // Ends the hold of the track published last.
  awaitable<void> play() { return send(Json{{"do", "play"}}); }
  awaitable<void> stop() { return send(Json{{"do", "stop"}}); }
  // Has the server close the far side's room.
  awaitable<void> delete_room() { return send(Json{{"do", "delete_room"}}); }
  // One stream on "lk.transcription", a chunk per write.
  awaitable<void> transcription(const std::vector<std::string>& chunks, std::string final_flag,
                                std::optional<std::string> sender = std::nullopt) {
    Json command{
        {"do", "text"},
        {"topic", "lk.transcription"},
        {"chunks", chunks},
        {"attributes",
         {{"lk.transcription_final", std::move(final_flag)}, {"lk.segment_id", "SG_e2e"}}}};
    if (sender) {
      command["sender_identity"] = *sender;
    }
    return send(std::move(command));
  }

  // The next event named `name` that no earlier call took, and its fields.
  awaitable<Json> expect(std::string_view name,
                         const std::function<bool(const Json&)>& matches = {}) {
    co_return co_await within(kStepLimit, "'" + std::string(name) + "' from " + identity,
                              take(name, matches));
  }

  // Every event seen so far.
  const std::vector<Json>& events() const { return events_; }

  // Asks it to leave and waits until its process has ended.
  awaitable<void> quit() {
    Json command{{"do", "quit"}};
    co_await send(std::move(command));
    co_await within(kStepLimit, identity + " to exit", process_->wait());
  }

 private:
  FarSide(std::string identity, std::unique_ptr<internal::ChildProcess> process,
          tcp::socket control)
      : identity(std::move(identity)), process_(std::move(process)), control_(std::move(control)) {}

  awaitable<void> send(Json command) {
    const std::string line = command.dump() + "\n";
    co_await boost::asio::async_write(control_, boost::asio::buffer(line), use_awaitable);
  }

  awaitable<Json> take(std::string_view name, const std::function<bool(const Json&)>& matches) {
    for (std::size_t index = 0;; ++index) {
      while (index >= events_.size()) {
        co_await read_event();
      }
      const Json& event = events_[index];
      if (event.value("event", "") == "error") {
        throw std::runtime_error(identity + " failed: " + event.value("message", ""));
      }
      if (!taken_[index] && event.value("event", "") == name && (!matches || matches(event))) {
        taken_[index] = true;
        co_return event;
      }
    }
  }

  awaitable<void> read_event() {
    const std::size_t end = co_await boost::asio::async_read_until(
        control_, boost::asio::dynamic_buffer(buffer_), '\n', use_awaitable);
    events_.push_back(Json::parse(buffer_.substr(0, end)));
    taken_.push_back(false);
    buffer_.erase(0, end);
  }

  std::unique_ptr<internal::ChildProcess> process_;
  tcp::socket control_;
  std::string buffer_;
  std::vector<Json> events_;
  std::vector<bool> taken_;
};

auto by_identity(std::string identity) {
  return [identity = std::move(identity)](const Json& event) {
    return event.value("identity", "") == identity;
  };
}

// Runs the conversation and the test's steps side by side; a failed step
// cancels the conversation, which leaves its room.
awaitable<void> alongside(Participant& participant, awaitable<void> steps) {
  co_await (participant.start() && std::move(steps));
}

// ---- the cases ----

TEST(LiveKitRoom, ConversationThroughARealRoom) {
  morv_test::run([]() -> awaitable<void> {
    Participant caller("e2e-conversation", "caller-conversation", 440);
    // A first tone, a second of silence, a second tone, then silence.
    const std::vector<Tone> voice{{660, 1.0}, {0, 1.0}, {990, 1.0}, {0, 1.0}};
    auto far = co_await FarSide::start("e2e-conversation", "far-conversation");
    Json heard;
    co_await alongside(caller, [&]() -> awaitable<void> {
      co_await far->expect("participant_connected", by_identity("caller-conversation"));
      co_await far->listen("input_audio", 1.0);
      co_await far->publish(voice, /*loop=*/false, /*hold=*/true);
      co_await caller.streams->expect("far-conversation");
      co_await far->play();
      heard = co_await far->expect("heard");
      co_await until(*caller.output, "the far side's second tone", [](const auto& events) {
        return heard_audio(events).seconds_near(990) >= 0.8;
      });
      caller.input->finish();
      co_await far->expect("participant_disconnected", by_identity("caller-conversation"));
    }());
    EXPECT_TRUE(caller.finished);

    // The far side heard the session's microphone track and its tone.
    EXPECT_EQ(heard.value("name", ""), "input_audio");
    EXPECT_EQ(heard.value("source", ""), "SOURCE_MICROPHONE");
    EXPECT_EQ(heard.value("identity", ""), "caller-conversation");
    EXPECT_NEAR(heard.value("frequency", 0.0), 440, 440 * 0.03) << heard.dump();
    // A sine of amplitude 8000 has an RMS of 0.173 of full scale.
    EXPECT_GT(heard.value("rms", 0.0), 0.173 / 2) << heard.dump();
    EXPECT_LT(heard.value("rms", 0.0), 0.173 * 2) << heard.dump();

    // The session's output: both tones at 24 kHz (a frame passed on at
    // 48 kHz would read an octave low), each about a second long, and no
    // frame of the silence between and after them.
    const HeardAudio audio = heard_audio(caller.output->events);
    std::cout << "the far side heard " << heard.dump() << "\nthe session heard " << describe(audio)
              << ", " << audio.seconds_near(660) << " s near 660 Hz, " << audio.seconds_near(990)
              << " s near 990 Hz\n";
    EXPECT_EQ(audio.quiet_frames, 0) << describe(audio);
    EXPECT_GE(audio.seconds_near(660), 0.8) << describe(audio);
    EXPECT_GE(audio.seconds_near(990), 0.8) << describe(audio);
    EXPECT_LT(audio.seconds, 2.5) << describe(audio);
    EXPECT_LT(audio.seconds_near(330) + audio.seconds_near(495), 0.1) << describe(audio);
    co_await far->quit();
  }());
}

TEST(LiveKitRoom, TranscriptionStreamsBecomeTextEvents) {
  morv_test::run([]() -> awaitable<void> {
    Participant caller("e2e-text", "caller-text");
    // An agent may send transcriptions of another participant's speech.
    auto far = co_await FarSide::start("e2e-text", "far-text", /*agent=*/true);
    const std::vector<std::string> partial{"Hel", "lo ", "there"};
    const std::vector<std::string> final_segment{"Hello there"};
    const std::vector<std::string> heard_from_caller{"what's", " up"};
    const std::vector<std::string> closing{"Bye"};
    auto completions = [](const std::vector<RealtimeEvent>& events) {
      int count = 0;
      for (const RealtimeEvent& event : events) {
        count += event.is_activity(RealtimeActivityType::kTextComplete) ? 1 : 0;
      }
      return count;
    };
    co_await alongside(caller, [&]() -> awaitable<void> {
      co_await far->expect("track_subscribed", by_identity("caller-text"));
      co_await far->transcription(partial, "false");
      co_await far->expect("sent");
      co_await until(*caller.output, "the first completion",
                     [&](const auto& events) { return completions(events) == 1; });
      // Sent before the streams below, on the same reliable channel: were it
      // read, its text would come before theirs.
      co_await far->transcription(final_segment, "true");
      co_await far->expect("sent");
      co_await far->transcription(heard_from_caller, "false", "caller-text");
      co_await until(*caller.output, "the input transcription", [](const auto& events) {
        return !events.empty() && events.back().type == RealtimeEventType::kInput &&
               events.back().text() == " up";
      });
      co_await far->transcription(closing, "false");
      co_await until(*caller.output, "the second completion",
                     [&](const auto& events) { return completions(events) == 2; });
      caller.input->finish();
    }());
    EXPECT_TRUE(caller.finished);
    const std::vector<RealtimeEvent> expected{
        RealtimeEvent::output_text("Hel"),
        RealtimeEvent::output_text("lo "),
        RealtimeEvent::output_text("there"),
        RealtimeEvent::activity(RealtimeActivityType::kTextComplete),
        RealtimeEvent::input_text("what's"),
        RealtimeEvent::input_text(" up"),
        RealtimeEvent::output_text("Bye"),
        RealtimeEvent::activity(RealtimeActivityType::kTextComplete)};
    std::vector<Json> received;
    for (const RealtimeEvent& event : caller.output->events) {
      received.push_back(event.to_json());
    }
    std::vector<Json> wanted;
    for (const RealtimeEvent& event : expected) {
      wanted.push_back(event.to_json());
    }
    EXPECT_EQ(received, wanted);
    co_await far->quit();
  }());
}

TEST(LiveKitRoom, HearsAFarSideThatWasPublishingBeforeTheJoin) {
  morv_test::run([]() -> awaitable<void> {
    auto far = co_await FarSide::start("e2e-early", "far-early");
    const std::vector<Tone> voice{{550, 0.5}};
    co_await far->publish(voice, /*loop=*/true);
    // Played out once: the track is in the room and carrying sound.
    co_await far->expect("played");
    Participant caller("e2e-early", "caller-early");
    co_await alongside(caller, [&]() -> awaitable<void> {
      co_await until(
          *caller.output, "the tone of the far side that was there first",
          [](const auto& events) { return heard_audio(events).seconds_near(550) >= 0.5; });
      caller.input->finish();
    }());
    EXPECT_TRUE(caller.finished);
    co_await far->stop();
    co_await far->quit();
  }());
}

// The messages of the ConnectionErrors in `error`, a task group's included;
// any other error is named as such.
std::string connection_errors(const std::exception_ptr& error) {
  if (!error) {
    return "no error";
  }
  try {
    std::rethrow_exception(error);
  } catch (const morv_core::ExceptionGroup& group) {
    std::string text;
    for (const std::exception_ptr& member : group.exceptions()) {
      text += connection_errors(member) + "; ";
    }
    return text;
  } catch (const boost::asio::multiple_exceptions& several) {
    // Asio's `&&` when both sides failed: the session first, then the
    // steps it cancelled.
    return connection_errors(several.first_exception());
  } catch (const morv_core::ConnectionError& connection) {
    return connection.what();
  } catch (const std::exception& other) {
    return std::string("another error: ") + other.what();
  }
}

// How long a far side speaks in its turn, and the mark that closes it.
constexpr double kTurnSeconds = 2.0;
constexpr double kTurnMarkHz = 1400;
constexpr double kTurnMarkSeconds = 0.4;

// `identity` joins, speaks `hz` for kTurnSeconds once the session has opened
// its track's stream, closes with the mark and leaves: the seconds of `hz`
// the session passed on, counted once the mark came (frames of one track
// come in order).
awaitable<double> far_side_turn(Participant& caller, std::string room, std::string identity,
                                double hz) {
  auto far = co_await FarSide::start(std::move(room), identity);
  const std::vector<Tone> voice{{hz, kTurnSeconds}, {kTurnMarkHz, kTurnMarkSeconds}};
  co_await far->publish(voice, /*loop=*/false, /*hold=*/true);
  co_await caller.streams->expect(identity);
  const std::size_t from = caller.output->events.size();
  co_await far->play();
  co_await until(*caller.output, identity + "'s closing mark", [from](const auto& events) {
    return heard_audio(events, from).seconds_near(kTurnMarkHz) >= kTurnMarkSeconds / 2;
  });
  const HeardAudio heard = heard_audio(caller.output->events, from);
  std::cout << identity << ": " << heard.seconds_near(hz) << " s of its " << kTurnSeconds
            << " s passed on (" << describe(heard) << ")\n";
  co_await far->quit();
  co_return heard.seconds_near(hz);
}

// Two far sides in turn, `first` leaving before `next` joins: the seconds of
// each the session passed on. The tones and the mark are no harmonics of
// each other: a frame LiveKit's decoder conceals can read as one.
std::pair<double, double> two_turns(std::string room, std::string first, std::string next) {
  return morv_test::run([&]() -> awaitable<std::pair<double, double>> {
    Participant caller(room, "caller-" + room, 440);
    std::pair<double, double> received;
    co_await alongside(caller, [&]() -> awaitable<void> {
      received.first = co_await far_side_turn(caller, room, first, 550);
      received.second = co_await far_side_turn(caller, room, next, 880);
      caller.input->finish();
    }());
    EXPECT_TRUE(caller.finished);
    co_return received;
  }());
}

// LiveKit's core reuses the receiver of a track that went for the room's
// next one: the session hears each far side as long as it spoke, once. (A
// track's handle stays with the room until the session leaves: dropped at
// its unsubscription, it drew the warning the check at the end of the run
// looks for.)
TEST(LiveKitRoom, AFarSideThatLeavesIsFollowedByTheNextHeardOnce) {
  const auto [first, next] = two_turns("e2e-follow", "far-follow-1", "far-follow-2");
  EXPECT_NEAR(first, kTurnSeconds, kTurnSeconds * 0.2);
  EXPECT_NEAR(next, kTurnSeconds, kTurnSeconds * 0.2);
}

// As an agent that restarts does.
TEST(LiveKitRoom, AFarSideThatRejoinsUnderItsOwnIdentityIsHeardOnce) {
  const auto [first, again] = two_turns("e2e-rejoin", "far-rejoin", "far-rejoin");
  EXPECT_NEAR(first, kTurnSeconds, kTurnSeconds * 0.2);
  EXPECT_NEAR(again, kTurnSeconds, kTurnSeconds * 0.2);
}

TEST(LiveKitRoom, ARoomTheServerClosesEndsTheConversationWithLiveKitsReason) {
  morv_test::run([]() -> awaitable<void> {
    Participant caller("e2e-closed", "caller-closed", 440);
    auto far = co_await FarSide::start("e2e-closed", "far-closed");
    const std::vector<Tone> voice{{660, 0.5}};
    std::exception_ptr failure;
    auto steps = [&]() -> awaitable<void> {
      co_await far->expect("track_subscribed", by_identity("caller-closed"));
      // The room goes with a track of the far side's taken up.
      co_await far->publish(voice, /*loop=*/true);
      co_await until(*caller.output, "the far side's tone", [](const auto& events) {
        return heard_audio(events).seconds_near(660) >= 0.3;
      });
      co_await far->delete_room();
      co_await far->expect("deleted");
      // The conversation ends by itself: nothing here finishes it.
      morv_core::AsyncEvent never;
      co_await never.wait();
    };
    try {
      co_await within(kStepLimit, "the conversation to end",
                      [&]() -> awaitable<void> { co_await (caller.start() && steps()); }());
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_FALSE(caller.finished);
    // The conversation's task group carries the room's end as a task's error.
    const std::string errors = connection_errors(failure);
    EXPECT_NE(errors.find("The LiveKit room was closed"), std::string::npos) << errors;
    // LiveKit's own reason, the one its Python SDK reports for this room.
    EXPECT_NE(errors.find("ROOM_DELETED"), std::string::npos) << errors;
    co_await far->quit();
  }());
}

// A join that cannot succeed fails `start` with LiveKit's error: its kind
// (or "no error") and message.
std::pair<std::string, std::string> failed_join(std::optional<std::string> secret,
                                                std::optional<std::string> url) {
  return morv_test::run([&]() -> awaitable<std::pair<std::string, std::string>> {
    Participant caller("e2e-refused", "caller-refused", 0, std::move(secret), std::move(url));
    try {
      co_await within(kFailedJoinLimit, "the join to fail", caller.start());
    } catch (const morv_core::ConnectionError& error) {
      co_return std::pair{std::string("ConnectionError"), std::string(error.what())};
    } catch (const std::exception& error) {
      co_return std::pair{std::string("another error"), std::string(error.what())};
    }
    co_return std::pair{std::string("no error"), std::string()};
  }());
}

TEST(LiveKitRoom, JoinFailsClearlyWithAWrongSecretOrNoServer) {
  const auto [wrong_kind, wrong] = failed_join(std::string(64, 'x'), std::nullopt);
  EXPECT_EQ(wrong_kind, "ConnectionError") << wrong;
  EXPECT_NE(wrong.find("401"), std::string::npos) << wrong;
  // LiveKit's reason quotes the token it refused; an error carries no
  // credential (every JSON Web Token starts with "eyJ").
  EXPECT_EQ(wrong.find("eyJ"), std::string::npos) << wrong;

  // A port of this namespace where nothing listens.
  std::string absent_url;
  {
    boost::asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    absent_url = "ws://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  }
  const auto [absent_kind, absent] = failed_join(std::nullopt, absent_url);
  EXPECT_EQ(absent_kind, "ConnectionError") << absent;
  EXPECT_NE(absent.find("Connection refused"), std::string::npos) << absent;
}

TEST(LiveKitRoom, TwoSessionsInOneProcessStayApart) {
  morv_test::run([]() -> awaitable<void> {
    Participant first("e2e-apart-1", "caller-apart-1", 300);
    Participant second("e2e-apart-2", "caller-apart-2", 600);
    auto far_first = co_await FarSide::start("e2e-apart-1", "far-apart-1");
    auto far_second = co_await FarSide::start("e2e-apart-2", "far-apart-2");
    // The second tone is 15 % away from the first one's harmonics: a frame of
    // 440 Hz that LiveKit's decoder conceals can peak at 880 Hz, which is no
    // leak from the other room.
    const std::vector<Tone> first_voice{{440, 0.5}};
    const std::vector<Tone> second_voice{{1100, 0.5}};
    co_await far_first->listen("input_audio", 1.0);
    co_await far_second->listen("input_audio", 1.0);
    co_await far_first->publish(first_voice, /*loop=*/true);
    co_await far_second->publish(second_voice, /*loop=*/true);
    Json heard_first;
    Json heard_second;
    auto steps = [&]() -> awaitable<void> {
      heard_first = co_await far_first->expect("heard");
      heard_second = co_await far_second->expect("heard");
      co_await until(*first.output, "the first room's tone", [](const auto& events) {
        return heard_audio(events).seconds_near(440) >= 0.5;
      });
      co_await until(*second.output, "the second room's tone", [](const auto& events) {
        return heard_audio(events).seconds_near(1100) >= 0.5;
      });
      first.input->finish();
      second.input->finish();
    };
    co_await (first.start() && second.start() && steps());
    EXPECT_TRUE(first.finished);
    EXPECT_TRUE(second.finished);

    EXPECT_EQ(heard_first.value("identity", ""), "caller-apart-1");
    EXPECT_NEAR(heard_first.value("frequency", 0.0), 300, 300 * 0.03) << heard_first.dump();
    EXPECT_EQ(heard_second.value("identity", ""), "caller-apart-2");
    EXPECT_NEAR(heard_second.value("frequency", 0.0), 600, 600 * 0.03) << heard_second.dump();
    const HeardAudio first_audio = heard_audio(first.output->events);
    const HeardAudio second_audio = heard_audio(second.output->events);
    EXPECT_EQ(first_audio.seconds_near(1100), 0.0) << describe(first_audio);
    EXPECT_EQ(second_audio.seconds_near(440), 0.0) << describe(second_audio);
    const std::vector<std::pair<FarSide*, std::string>> strangers{
        {far_first.get(), "caller-apart-2"}, {far_second.get(), "caller-apart-1"}};
    for (const auto& [far, stranger] : strangers) {
      for (const Json& event : far->events()) {
        EXPECT_NE(event.value("identity", ""), stranger) << far->identity << ": " << event.dump();
      }
    }
    for (FarSide* far : std::vector<FarSide*>{far_first.get(), far_second.get()}) {
      co_await far->stop();
      co_await far->quit();
    }
  }());
}

// Every handle this library dropped was one LiveKit's core knew: the core
// logs "Attempted to drop unknown FFI handle: <id>" for any other. Its records
// come in batches from its own threads, so the run ends with a drop of an id
// no handle has, and the check reads what came before that one's warning.
class NoUnknownHandleDropped : public testing::Environment {
 public:
  // The capture lives from the first test to the check: the environment
  // itself is destroyed at exit, after the loggers it would unregister from.
  void SetUp() override { capture_.emplace(); }
  void TearDown() override {
    check();
    capture_.reset();
  }

 private:
  void check() {
#if MORV_LIVEKIT_FFI
    if (!platform::livekit::livekit_library_loads()) {
      return;
    }
    constexpr std::string_view kWarning = "Attempted to drop unknown FFI handle: ";
    const std::string marker = std::string(kWarning) + std::to_string(kNoHandle);
    // Through the client: it initialises the core with captured logs when no
    // test has yet (a filter that matched nothing, joins that all failed).
    platform::livekit::internal::FfiClient::instance().drop(kNoHandle);
    const auto limit = std::chrono::steady_clock::now() + kStepLimit;
    while (!capture_->contains(morv_core::LogLevel::kWarning, marker)) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "LiveKit's core did not log the drop of the unknown handle " << kNoHandle;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    for (const std::string& warning : capture_->messages(morv_core::LogLevel::kWarning)) {
      if (warning.find(kWarning) != std::string::npos &&
          warning.find(marker) == std::string::npos) {
        ADD_FAILURE() << "this library dropped a handle LiveKit's core did not know: " << warning;
      }
    }
#endif
  }

  // Handle ids count up from 1.
  static constexpr std::uint64_t kNoHandle = std::numeric_limits<std::uint64_t>::max();
  std::optional<morv_core::LogCapture> capture_;
};

}  // namespace
}  // namespace morv_inference::realtime_session

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new morv_inference::realtime_session::NoUnknownHandleDropped);
  // Without LiveKit's client core no room can be joined: the runner reports
  // the skip (or, under CI=true, the failure) with this reason.
  if (!platform::livekit::livekit_library_loads()) {
    std::cerr
        << "LiveKit's client core is not available to this build (see scripts/install-livekit "
           "and LIVEKIT_LIB_PATH)\n";
    return 77;
  }
  return RUN_ALL_TESTS();
}
