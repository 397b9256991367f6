/*
 * Captures microphone samples through an audio backend's callback and queues them as 16-bit PCM
 * events. stream_input stores the loop and queue in target_, opens and starts the stream, and then
 * only polls; the audio itself travels through _audio_callback, which converts it and posts the
 * put to the loop. target_mutex_ guards that hand-over, so the callback may run on another thread.
 * close empties target_, after which callbacks drop their samples.
 */
#include "morv_inference/realtime_session/input_streamer/windows_mic_input_streamer.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <cmath>
#include <functional>
#include <utility>

#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/utils/validation.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;
using constants::InputAudioConfig;
using schema::RealtimeBytes;
using schema::RealtimeEvent;

namespace {
constexpr double kPollSeconds = 0.1;
}

RealtimeBytes float_to_pcm16(std::span<const float> samples) {
  RealtimeBytes bytes;
  bytes.reserve(samples.size() * 2);
  for (float sample : samples) {
    double scaled = static_cast<double>(sample) * PCM_16_MAX;
    // Out of range input would wrap around into loud noise.
    scaled = std::isnan(scaled) ? 0.0 : std::clamp(scaled, -32768.0, 32767.0);
    // Truncation goes towards zero, and the low byte is written first: 258.7 becomes 258, stored
    // as 2 and then 1.
    const auto value = static_cast<std::int16_t>(std::trunc(scaled));
    const auto bits = static_cast<std::uint16_t>(value);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

WindowsMicInputStreamer::WindowsMicInputStreamer(std::shared_ptr<AudioBackend> backend,
                                                 std::optional<std::string_view> platform)
    : backend_(std::move(backend)) {
  _additional_message = "Speak to your microphone to send a message.";
  utils::validate_os_on(platform ? *platform : utils::platform_identifier(), {"win"}, class_name());
}

// The stream's callback holds this, so the stream is stopped before the members go. Exceptions are
// swallowed because one leaving a destructor would end the program.
WindowsMicInputStreamer::~WindowsMicInputStreamer() {
  if (stream) {
    try {
      stream->stop();
    } catch (...) {
    }
  }
}

void WindowsMicInputStreamer::_audio_callback(std::span<const float> indata, int) {
  RealtimeBytes bytes = float_to_pcm16(indata);
  Target target;
  {
    std::lock_guard guard(target_mutex_);
    target = target_;
  }
  if (!target.loop || !target.queue) {
    return;
  }
  // The put happens on the loop, and the handler owns its queue pointer, so the queue is still
  // there if the streamer has been closed by then.
  boost::asio::post(
      *target.loop, [queue = std::move(target.queue), bytes = std::move(bytes)]() mutable {
        queue->put_nowait(RealtimeEvent::input_audio(std::move(bytes), schema::pcm_metadata()));
      });
}

awaitable<void> WindowsMicInputStreamer::stream_input() {
  _validate_initialization();
  std::shared_ptr<AudioBackend> backend = backend_ ? backend_ : portaudio_backend();
  {
    // Set before the stream opens, so the first callback finds its target. Awaiting
    // this_coro::executor does not suspend, so no other coroutine runs while the guard is held.
    std::lock_guard guard(target_mutex_);
    target_.loop = co_await boost::asio::this_coro::executor;
    target_.queue = input_queue;
  }
  stream = backend->open_input(
      InputAudioConfig::SAMPLE_RATE, InputAudioConfig::CHANNELS,
      [this](std::span<const float> samples, int channels) { _audio_callback(samples, channels); });
  std::shared_ptr<AudioStream> current = stream;
  std::function<awaitable<void>()> record = [this, current]() -> awaitable<void> {
    current->start();
    while (current->is_active()) {
      co_await _check_termination();
      co_await morv_core::sleep_for(kPollSeconds);
    }
  };
  // Stopping returns once no callback runs, so nothing reaches the queue
  // after this.
  std::function<awaitable<void>()> stop = [current]() -> awaitable<void> {
    // A failed stop must not keep the stream from being closed.
    try {
      current->stop();
    } catch (...) {
    }
    current->close();
    co_return;
  };
  co_await morv_core::with_cleanup(record, stop);
}

awaitable<void> WindowsMicInputStreamer::close() {
  std::exception_ptr failure;
  if (stream) {
    try {
      if (stream->is_active()) {
        stream->stop();
      }
    } catch (...) {
    }
    try {
      stream->close();
    } catch (...) {
      // Kept until the target and the base are released, then rethrown, so a stream that fails to
      // close does not leave the streamer attached to its session.
      failure = std::current_exception();
    }
  }
  {
    std::lock_guard guard(target_mutex_);
    target_ = Target{};
  }
  co_await BaseInputStreamer::close();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace morv_inference::realtime_session::input_streamer
