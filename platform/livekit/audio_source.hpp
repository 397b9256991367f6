// Raw audio frames and the local source that a published track carries.
//
//   auto source = std::make_shared<AudioSource>(16000, 1);
//   AudioFrame frame{pcm, 16000, 1, static_cast<int>(pcm.size() / 2)};
//   co_await source->capture_frame(std::move(frame));
//   // and in the room's transport:
//   AudioFrame next = co_await source->next_captured();
//
// Samples are signed 16-bit little-endian PCM, channels interleaved.
// `capture_frame` takes frames of the source's own rate and channel count
// whose data holds at least `samples_per_channel` samples per channel, and
// raises `morv_core::ValueError` for any other. Captured frames wait, in
// order, until the track's transport takes them; the source never drops one.
// A transport that takes frames itself (LiveKit's client core) attaches a
// sink when it publishes the track: from then on each `capture_frame` hands
// its frame to the sink and returns once the sink has taken it, which paces
// the caller (frames captured before are handed over first).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/async_queue.hpp"

namespace platform::livekit {

struct AudioFrame {
  std::string data;
  int sample_rate = 0;
  int num_channels = 0;
  int samples_per_channel = 0;

  // Seconds of audio; 0 without a positive rate.
  double duration() const;

  friend bool operator==(const AudioFrame&, const AudioFrame&) = default;
};

// Takes the frames of a published source; `capture` completes once the
// transport has taken the frame. `data` stays alive as long as the sink holds
// it, whatever happens to the capturing coroutine.
class AudioFrameSink {
 public:
  virtual ~AudioFrameSink() = default;
  virtual boost::asio::awaitable<void> capture(std::shared_ptr<const std::string> data,
                                               int sample_rate, int num_channels,
                                               int samples_per_channel) = 0;
};

class AudioSource {
 public:
  AudioSource(int sample_rate, int num_channels);
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  int sample_rate() const noexcept { return sample_rate_; }
  int num_channels() const noexcept { return num_channels_; }

  boost::asio::awaitable<void> capture_frame(AudioFrame frame);

  // The transport's side.
  boost::asio::awaitable<AudioFrame> next_captured();
  std::optional<AudioFrame> take_captured();
  void attach(std::shared_ptr<AudioFrameSink> sink);

 private:
  int sample_rate_;
  int num_channels_;
  morv_core::AsyncQueue<AudioFrame> captured_;
  std::shared_ptr<AudioFrameSink> sink_;
};

}  // namespace platform::livekit
