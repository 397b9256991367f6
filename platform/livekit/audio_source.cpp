/*
 * Checks captured frames against the source's format and passes them on by one of two ways.
 * Without a sink they wait in `captured_`, from which `next_captured` and `take_captured` serve a
 * transport that pulls. Once `attach` has set a sink, `capture_frame` pushes to it instead, after
 * the frames still waiting.
 */
#include "platform/livekit/audio_source.hpp"

#include <utility>

#include "morv_core/errors.hpp"

namespace platform::livekit {

// 160 samples per channel at 16000 Hz last 0.01 s; the channel count does not matter.
double AudioFrame::duration() const {
  return sample_rate > 0 ? static_cast<double>(samples_per_channel) / sample_rate : 0.0;
}

AudioSource::AudioSource(int sample_rate, int num_channels)
    : sample_rate_(sample_rate), num_channels_(num_channels) {
  if (sample_rate <= 0 || num_channels <= 0) {
    throw morv_core::ValueError("An audio source needs a positive sample rate and channel count");
  }
}

boost::asio::awaitable<void> AudioSource::capture_frame(AudioFrame frame) {
  if (frame.sample_rate != sample_rate_ || frame.num_channels != num_channels_) {
    throw morv_core::ValueError(
        "The frame's format (" + std::to_string(frame.sample_rate) + " Hz, " +
        std::to_string(frame.num_channels) + " channels) differs from the audio source's (" +
        std::to_string(sample_rate_) + " Hz, " + std::to_string(num_channels_) + " channels)");
  }
  // `data` counts bytes, two per sample: 160 samples per channel in stereo need 320 values, or 640
  // bytes. More data than declared passes. A negative count is refused before the cast, which
  // would turn it into a huge unsigned number.
  if (frame.samples_per_channel < 0 ||
      frame.data.size() / 2 < static_cast<std::size_t>(frame.samples_per_channel) *
                                  static_cast<std::size_t>(num_channels_)) {
    throw morv_core::ValueError("The frame's data holds fewer samples than it declares");
  }
  if (!sink_) {
    captured_.put_nowait(std::move(frame));
    co_return;
  }
  // Keeps the sink while a capture runs, whatever the source's owner does.
  std::shared_ptr<AudioFrameSink> sink = sink_;
  // Older frames go first to keep the order of capture, each awaited before the next is taken.
  // Only `data` is moved out of a frame, so its numbers can still be read afterwards.
  while (std::optional<AudioFrame> earlier = captured_.get_nowait()) {
    auto data = std::make_shared<const std::string>(std::move(earlier->data));
    co_await sink->capture(std::move(data), earlier->sample_rate, earlier->num_channels,
                           earlier->samples_per_channel);
  }
  auto data = std::make_shared<const std::string>(std::move(frame.data));
  co_await sink->capture(std::move(data), frame.sample_rate, frame.num_channels,
                         frame.samples_per_channel);
}

// Nothing is sent here: frames already waiting go out with the next `capture_frame`. Attaching a
// null sink returns the source to queueing.
void AudioSource::attach(std::shared_ptr<AudioFrameSink> sink) {
  sink_ = std::move(sink);
}

boost::asio::awaitable<AudioFrame> AudioSource::next_captured() {
  co_return co_await captured_.get();
}

std::optional<AudioFrame> AudioSource::take_captured() {
  return captured_.get_nowait();
}

}  // namespace platform::livekit
