/*
 * Drives the Windows microphone and speaker streamers and the Linux camera streamer against
 * scripted devices. The stream and camera fakes come in two parts: a shared object whose flags the
 * test reads and sets, and a thin wrapper that the streamer owns and may destroy. Microphone
 * blocks travel from a separate thread through the streamer's callback into the event queue, while
 * speaker events end up as samples in the fake. Camera frames are pulled by the streamer, encoded
 * as JPEG and queued. A streamer is initialized with a state, plus a queue for input, before it
 * streams, and closing it drops the state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/linux_camera_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/windows_mic_input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/windows_speaker_output_streamer.hpp"
#include "tests/morv_inference/realtime_session/realtime_fixtures.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using input_streamer::LinuxCameraInputStreamer;
using input_streamer::WindowsMicInputStreamer;
using morv_test::realtime::message_of;
using output_streamer::WindowsSpeakerOutputStreamer;
using schema::RealtimeBytes;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

// A sound device that the test drives: blocks go in through `deliver`, from
// a thread of the test's own, as a driver thread would.
struct ScriptedStream : AudioOutputStream {
  InputBlockCallback callback;
  std::atomic<bool> active{false};
  // Kept apart from `active`, which a test also clears by hand: only this flag shows that stop()
  // ran to its end.
  bool stopped = false;
  bool closed = false;
  bool fail_stop = false;
  bool fail_write = false;
  std::vector<std::int16_t> written;

  void start() override { active = true; }
  bool is_active() override { return active; }
  void stop() override {
    // The throw comes before either flag changes, so a failed stop leaves the stream active and
    // not stopped.
    if (fail_stop) {
      throw morv_core::RuntimeError("PortAudio error: stop failed");
    }
    active = false;
    stopped = true;
  }
  void close() override { closed = true; }
  void write(std::span<const std::int16_t> samples) override {
    if (fail_write) {
      throw morv_core::RuntimeError("PortAudio error: device unplugged");
    }
    written.insert(written.end(), samples.begin(), samples.end());
  }
  void deliver(std::vector<float> block) {
    // The join makes delivery synchronous: the callback has returned before `block`, captured by
    // reference, goes out of scope. open_input must have set the callback first.
    std::thread driver([&] { callback(block, 1); });
    driver.join();
  }
};

// Hands out the one stream made up front, whichever direction is opened, so a test can look at it
// before, during and after the streamer's use. A second open overwrites `opened` and, for input,
// the callback.
struct ScriptedBackend : AudioBackend {
  std::shared_ptr<ScriptedStream> stream = std::make_shared<ScriptedStream>();
  std::vector<int> opened;  // rate, channels of each open

  std::unique_ptr<AudioStream> open_input(int rate, int channels,
                                          InputBlockCallback callback) override {
    opened = {rate, channels};
    stream->callback = std::move(callback);
    // The caller owns only the wrapper; destroying it leaves the shared stream alive for later
    // checks.
    return std::make_unique<Borrowed>(stream);
  }
  std::unique_ptr<AudioOutputStream> open_output(int rate, int channels) override {
    opened = {rate, channels};
    return std::make_unique<Borrowed>(stream);
  }

  // Forwards to the shared stream, so the test keeps seeing it.
  struct Borrowed : AudioOutputStream {
    // In the initializer, the `s` in parentheses is the parameter, which hides the member of the
    // same name.
    explicit Borrowed(std::shared_ptr<ScriptedStream> s) : s(std::move(s)) {}
    void start() override { s->start(); }
    bool is_active() override { return s->is_active(); }
    void stop() override { s->stop(); }
    void close() override { s->close(); }
    void write(std::span<const std::int16_t> samples) override { s->write(samples); }
    std::shared_ptr<ScriptedStream> s;
  };
};

// The expected bytes are little-endian and follow from a scale of 32767 with the fraction cut off:
// 0.5 gives 16383.5, so 16383 or 0x3FFF, stored as FF 3F, and -0.5 gives -16383 or 0xC001. At full
// scale, -1.0 becomes -32767 (0x8001); only a clipped value such as -2.0 reaches -32768 (0x8000).
TEST(WindowsMicInputStreamer, ConvertsWithClippingTowardZero) {
  EXPECT_EQ(input_streamer::float_to_pcm16(std::vector<float>{0.0f, 0.5f, -0.5f, 1.0f, -1.0f}),
            (RealtimeBytes{0x00, 0x00, 0xFF, 0x3F, 0x01, 0xC0, 0xFF, 0x7F, 0x01, 0x80}));
  // Out of range is clipped, never wrapped.
  EXPECT_EQ(input_streamer::float_to_pcm16(std::vector<float>{2.0f, -2.0f}),
            (RealtimeBytes{0xFF, 0x7F, 0x00, 0x80}));
}

// Runs the streamer as a task beside the test body on one loop, with the blocks arriving from a
// second thread, then lets the device go inactive to end the stream without an error.
TEST(WindowsMicInputStreamer, BlocksFromTheDriverThreadReachTheQueue) {
  auto backend = std::make_shared<ScriptedBackend>();
  WindowsMicInputStreamer mic(backend, "win32");
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  std::vector<RealtimeEvent> events;
  morv_test::run(morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
    co_await mic.initialize(state, queue);
    auto streaming = group.spawn([&] { return mic.stream_input(); });
    // Wait until the streamer has opened and started the stream. Before that no callback is set
    // for deliver to call, and without the yield the streaming task would get no turn on this
    // loop.
    while (!backend->stream->active) {
      co_await morv_core::yield_now();
    }
    backend->stream->deliver({0.0f, 0.5f, -0.5f, 1.0f, -1.0f});
    backend->stream->deliver({0.25f});
    // One event comes out per delivered block, in delivery order.
    events.push_back(co_await queue->get());
    events.push_back(co_await queue->get());
    backend->stream->active = false;  // the device stopped on its own
    co_await streaming.wait();
    // Closed on the loop it streamed on: it lets go of that loop.
    co_await mic.close();
  }));
  // The microphone is opened at 16 kHz mono.
  EXPECT_EQ(backend->opened, (std::vector<int>{16000, 1}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            RealtimeEvent::input_audio({0x00, 0x00, 0xFF, 0x3F, 0x01, 0xC0, 0xFF, 0x7F, 0x01, 0x80},
                                       {{"mime_type", "audio/pcm"}}));
  // The second block held one sample, which is two bytes.
  EXPECT_EQ(events[1].bytes().size(), 2u);
  EXPECT_TRUE(backend->stream->stopped);
  EXPECT_TRUE(backend->stream->closed);
  // After close a late block is dropped.
  backend->stream->deliver({0.5f});
  // Give a loop a turn before looking at the queue, then expect it to be empty still.
  morv_test::run(morv_core::yield_now());
  EXPECT_TRUE(queue->empty());
}

// The state is already terminated when streaming begins, so the run ends in a cancellation. The
// stream must nevertheless have been stopped and closed by then: both flags are checked before the
// explicit close() at the end.
TEST(WindowsMicInputStreamer, TerminationStopsTheStream) {
  auto backend = std::make_shared<ScriptedBackend>();
  WindowsMicInputStreamer mic(backend, "win32");
  auto state = std::make_shared<RealtimeState>();
  state->set_terminated();
  auto queue = std::make_shared<RealtimeEventQueue>();
  // One loop serves initialize, streaming and close, where separate run() calls would not tie the
  // three together.
  morv_test::realtime::Loop loop;
  loop.run(mic.initialize(state, queue));
  auto run = morv_test::realtime::stream_all(mic, queue, &loop);
  EXPECT_TRUE(morv_core::is_cancellation(run.error));
  EXPECT_TRUE(backend->stream->stopped);
  EXPECT_TRUE(backend->stream->closed);
  loop.run(mic.close());
}

// The two classes refuse at different moments: the microphone in its constructor, the speaker only
// in initialize(). The speaker's refusal must come before it stores the state or opens a device.
TEST(WindowsAudioStreamers, RefuseOtherPlatforms) {
  try {
    WindowsMicInputStreamer mic(std::make_shared<ScriptedBackend>(), "linux");
    ADD_FAILURE();
  } catch (const morv_core::OSError& error) {
    EXPECT_STREQ(error.what(),
                 "The 'WindowsMicInputStreamer' is only supported on the following systems: win.");
  }
  auto backend = std::make_shared<ScriptedBackend>();
  WindowsSpeakerOutputStreamer speaker(backend, "linux");
  EXPECT_THROW(morv_test::run(speaker.initialize(std::make_shared<RealtimeState>())),
               morv_core::OSError);
  EXPECT_EQ(speaker.state, nullptr);
  EXPECT_TRUE(backend->opened.empty());
}

// Covers the speaker's whole life on one stream, so the order matters: good writes come first,
// then a bad length, then a failing device, and last a failing stop.
TEST(WindowsSpeakerOutputStreamer, WritesSamplesAndReportsDeviceFailures) {
  auto backend = std::make_shared<ScriptedBackend>();
  WindowsSpeakerOutputStreamer speaker(backend, "win32");
  morv_test::run(speaker.initialize(std::make_shared<RealtimeState>()));
  EXPECT_EQ(backend->opened, (std::vector<int>{24000, 1}));
  // initialize() has already started the stream; no separate start is needed before handle().
  EXPECT_TRUE(backend->stream->active);
  morv_test::run(speaker.handle(RealtimeEvent::output_audio({0x01, 0x00, 0xFF, 0xFF})));
  morv_test::run(speaker.handle(RealtimeEvent::output_text("ignored")));
  // Bytes are paired low byte first: 01 00 is 1 and FF FF is -1. The text event adds nothing.
  EXPECT_EQ(backend->stream->written, (std::vector<std::int16_t>{1, -1}));
  // Three bytes are one and a half 16-bit samples, so the event is refused.
  EXPECT_THROW(morv_test::run(speaker.handle(RealtimeEvent::output_audio({1, 2, 3}))),
               morv_core::ValueError);
  backend->stream->fail_write = true;
  // Two bytes make a whole sample, so here the error comes from the device's write and not from
  // the length.
  EXPECT_THROW(morv_test::run(speaker.handle(RealtimeEvent::output_audio({1, 2}))),
               morv_core::RuntimeError);
  backend->stream->fail_stop = true;
  morv_test::run(speaker.close());  // a failed stop is swallowed and skips the close
  EXPECT_FALSE(backend->stream->closed);
  // The state is dropped even though stopping the device failed.
  EXPECT_EQ(speaker.state, nullptr);
}

// A camera that hands out the frames it was given, then fails every read.
struct ScriptedCamera : FrameSource {
  std::vector<std::optional<VideoFrame>> frames;
  std::size_t next = 0;
  bool closed = false;
  std::optional<VideoFrame> read_frame() override {
    // An empty entry in `frames` is returned as it is, which plays a read that yields no frame
    // without throwing. Past the end of the list, reads throw instead, so a script can cover both
    // kinds of failure.
    if (next < frames.size()) {
      return frames[next++];
    }
    throw morv_core::RuntimeError("no frame");
  }
  void close() override { closed = true; }
};

// Lets the streamer own a camera that the test keeps looking at.
struct ScriptedBorrow : FrameSource {
  explicit ScriptedBorrow(std::shared_ptr<ScriptedCamera> camera) : camera(std::move(camera)) {}
  std::optional<VideoFrame> read_frame() override { return camera->read_frame(); }
  void close() override { camera->close(); }
  std::shared_ptr<ScriptedCamera> camera;
};

// Builds tightly packed RGB, three bytes a pixel, row by row: 16 by 16 gives 768 bytes. Up to 16
// pixels a side the products fit a byte (15 * 16 = 240); beyond that the cast wraps.
VideoFrame gradient(int width, int height) {
  VideoFrame frame{width, height, "rgb24", {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.pixels.insert(frame.pixels.end(), {static_cast<std::uint8_t>(x * 16),
                                               static_cast<std::uint8_t>(y * 16), 128});
    }
  }
  return frame;
}

// Makes the failure counter callable on its own, so a test can start just below the limit instead
// of failing that many reads first.
class CameraProbe : public LinuxCameraInputStreamer {
 public:
  using LinuxCameraInputStreamer::LinuxCameraInputStreamer;
  awaitable<int> fail_once(int count) { return _handle_read_failure(count); }
};

// The script is a frame, an empty read, a smaller frame, then endless throws. The empty read must
// not end the stream, so both frames arrive before the run of failures does end it with an error.
TEST(LinuxCameraInputStreamer, StreamsJpegFramesUntilThirtyFailuresInARow) {
  auto camera = std::make_shared<ScriptedCamera>();
  camera->frames = {gradient(16, 16), std::nullopt, gradient(8, 8)};
  std::vector<std::string> opened;
  LinuxCameraInputStreamer streamer(
      std::string(constants::InputImageConfig::DEVICE_PATH), constants::InputImageConfig::FPS,
      [&](const std::string& path, int fps) {
        // Records path and rate together; the single entry expected below also shows that the read
        // failures do not make the streamer reopen the camera.
        opened.push_back(path + "@" + std::to_string(fps));
        return std::unique_ptr<FrameSource>(new ScriptedBorrow(camera));
      });
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(streamer.initialize(std::make_shared<RealtimeState>(), queue));
  auto run = morv_test::realtime::stream_all(streamer, queue);
  EXPECT_EQ(message_of(run.error),
            "Linux camera stream failed: exceeded max consecutive read errors.");
  EXPECT_EQ(opened, (std::vector<std::string>{"/dev/video0@3"}));
  ASSERT_EQ(run.events.size(), 2u);
  for (const RealtimeEvent& event : run.events) {
    EXPECT_EQ(event.data_type, schema::RealtimeDataType::kImage);
    EXPECT_EQ(event.metadata, (morv_core::Json{{"mime_type", "image/jpeg"}}));
    const RealtimeBytes& jpeg = event.bytes();
    // Guards the indexing below, and leaves room for something between the two-byte markers.
    ASSERT_GT(jpeg.size(), 4u);
    // A JPEG begins with the marker FF D8 and ends with FF D9, so this checks for a complete image
    // without decoding it.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  }
  morv_test::run(streamer.close());
  // Closing a second time must do no harm.
  morv_test::run(streamer.close());
  EXPECT_TRUE(camera->closed);
  EXPECT_EQ(streamer.state, nullptr);
}

// The method takes the failures so far and returns the new count: 28 becomes 29, while 29 would
// become 30, the limit, and throws. The opener may return null because nothing here streams.
TEST(LinuxCameraInputStreamer, CountsFailuresUpToTheLimit) {
  CameraProbe probe("/dev/video9", 5, [](const std::string&, int) -> std::unique_ptr<FrameSource> {
    return nullptr;
  });
  EXPECT_EQ(morv_test::run(probe.fail_once(28)), 29);
  EXPECT_THROW(morv_test::run(probe.fail_once(29)), morv_core::RuntimeError);
}

// Returns the message of the exception nested directly inside `error`, or an empty string when
// there is none. `error` must hold an exception, since rethrowing a null pointer is undefined.
std::string cause_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& outer) {
    try {
      // Throws the nested exception if `outer` carries one, and otherwise simply returns.
      std::rethrow_if_nested(outer);
    } catch (const std::exception& inner) {
      return inner.what();
    }
  }
  return "";
}

// The outer message is fixed text, so the useful detail survives only as the nested exception. One
// streamer fails while opening, the other while encoding its first frame.
TEST(LinuxCameraInputStreamer, OpenAndEncodeFailuresKeepTheirCause) {
  LinuxCameraInputStreamer unplugged(
      "/dev/video9", 3, [](const std::string&, int) -> std::unique_ptr<FrameSource> {
        throw morv_core::RuntimeError("Cannot open /dev/video9: No such file or directory");
      });
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(unplugged.initialize(std::make_shared<RealtimeState>(), queue));
  auto run = morv_test::realtime::stream_all(unplugged, queue);
  EXPECT_EQ(message_of(run.error),
            "Failed to start Linux camera. Please ensure camera device exists and is accessible.");
  EXPECT_EQ(cause_of(run.error), "Cannot open /dev/video9: No such file or directory");
  EXPECT_TRUE(run.events.empty());

  auto camera = std::make_shared<ScriptedCamera>();
  // The format name is unknown, and three bytes are far too few for 4 by 4 pixels, so encoding
  // cannot succeed.
  camera->frames = {VideoFrame{4, 4, "no-such-format", {1, 2, 3}}};
  LinuxCameraInputStreamer garbled("/dev/video0", 3, [&](const std::string&, int) {
    return std::unique_ptr<FrameSource>(new ScriptedBorrow(camera));
  });
  morv_test::run(garbled.initialize(std::make_shared<RealtimeState>(), queue));
  run = morv_test::realtime::stream_all(garbled, queue);
  EXPECT_EQ(message_of(run.error), "Failed to encode frame to JPEG bytes.");
  // Only the presence of a cause is checked here, not its wording.
  EXPECT_FALSE(cause_of(run.error).empty());
  morv_test::run(garbled.close());
  EXPECT_TRUE(camera->closed);
}

// No opener is passed, so the streamer's default one meets a path that does not exist.
// initialize() still succeeds; the failure shows up only when streaming starts, and close() must
// work after it.
TEST(LinuxCameraInputStreamer, RealDeviceThatDoesNotExistFailsToStart) {
  LinuxCameraInputStreamer missing("/nonexistent/video77");
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(missing.initialize(std::make_shared<RealtimeState>(), queue));
  auto run = morv_test::realtime::stream_all(missing, queue);
  EXPECT_EQ(message_of(run.error),
            "Failed to start Linux camera. Please ensure camera device exists and is accessible.");
  morv_test::run(missing.close());
}

}  // namespace
}  // namespace morv_inference::realtime_session
