/*
 * Plays audio events through a device stream, with the blocking writes kept off the event loop.
 * `initialize` opens the stream, `handle` checks and copies an event's bytes into samples and
 * hands them to a worker, and `close` releases the device. `handle` and `close` take turns through
 * `writing_`, and the base close runs last, after which `handle` throws.
 */
#include "morv_inference/realtime_session/output_streamer/windows_speaker_output_streamer.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/utils/validation.hpp"

namespace morv_inference::realtime_session::output_streamer {

using boost::asio::awaitable;
using constants::OutputAudioConfig;

namespace {

// Takes both pointers by value, so the running call shares ownership of the device and the
// samples.
void write_samples(std::shared_ptr<AudioOutputStream> stream,
                   std::shared_ptr<const std::vector<std::int16_t>> samples) {
  stream->write(*samples);
}

}  // namespace

// The platform view is copied into a string, so the caller's text need not outlive the
// constructor.
WindowsSpeakerOutputStreamer::WindowsSpeakerOutputStreamer(std::shared_ptr<AudioBackend> backend,
                                                           std::optional<std::string_view> platform)
    : backend_(std::move(backend)),
      platform_(platform ? std::string(*platform) : std::string(utils::platform_identifier())) {
  _additional_message = "Audio will be played through your speakers.";
}

awaitable<void> WindowsSpeakerOutputStreamer::initialize(
    std::shared_ptr<schema::RealtimeState> new_state) {
  utils::validate_os_on(platform_, {"win"}, class_name());
  // Resolved before the base call, so an exception here leaves `state` as it was.
  std::shared_ptr<AudioBackend> backend = backend_ ? backend_ : portaudio_backend();
  co_await BaseOutputStreamer::initialize(std::move(new_state));
  stream = backend->open_output(OutputAudioConfig::SAMPLE_RATE, OutputAudioConfig::CHANNELS);
  stream->start();
}

awaitable<void> WindowsSpeakerOutputStreamer::handle(const schema::RealtimeEvent& event) {
  _validate_initialization();
  if (event.data_type != schema::RealtimeDataType::kAudio) {
    co_return;
  }
  if (!event.has_bytes()) {
    throw morv_core::TypeError("a bytes-like object is required, not 'str'");
  }
  const auto& bytes = event.bytes();
  // A sample takes two bytes: 960 bytes give 480 samples, while 961 are rejected before anything
  // is copied.
  if (bytes.size() % sizeof(std::int16_t) != 0) {
    throw morv_core::ValueError("buffer size must be a multiple of element size");
  }
  // Validation looks at `state` alone, which `initialize` sets before it opens the device, so a
  // first open that threw is caught here.
  if (!stream) {
    throw morv_core::RuntimeError("The speaker's output stream is not open.");
  }
  auto samples = std::make_shared<std::vector<std::int16_t>>(bytes.size() / sizeof(std::int16_t));
  std::memcpy(samples->data(), bytes.data(), bytes.size());
  {
    // The inner scope frees the lock before the pause below, so `close` need not wait out the
    // delay.
    morv_core::AsyncLock lock = co_await writing_.scoped_lock();
    static const auto write = morv_core::asyncify(write_samples);
    std::shared_ptr<const std::vector<std::int16_t>> block = std::move(samples);
    std::shared_ptr<AudioOutputStream> device = stream;
    auto writing = write(device, block);
    co_await std::move(writing);
  }
  co_await morv_core::sleep_for(OutputAudioConfig::DELAY);
}

awaitable<void> WindowsSpeakerOutputStreamer::close() {
  {
    // A write still running in a worker finishes before the stream goes.
    morv_core::AsyncLock lock = co_await writing_.scoped_lock();
    // `stream` is not reset here; it is the cleared `state` that makes a later `handle` throw.
    if (stream) {
      try {
        if (stream->is_active()) {
          stream->stop();
        }
        stream->close();
      } catch (...) {
      }
    }
  }
  co_await BaseOutputStreamer::close();
}

}  // namespace morv_inference::realtime_session::output_streamer
