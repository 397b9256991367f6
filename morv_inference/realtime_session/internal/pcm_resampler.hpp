// Sample-rate conversion of 16-bit little-endian PCM for realtime sessions.
//
// Input streamers deliver audio at the rate of the device or file, and every
// service takes (and sends) its own: a session converts at its edge so the
// model never hears audio sped up or slowed down.
//
//   PcmResampler to_service(16000, 24000);
//   for (auto& chunk : captured) send(to_service.process(chunk));
//   send(to_service.flush());
//
// `PcmResampler` keeps the filter's state between chunks, so a stream cut
// into chunks converts to the same samples as the whole (the filter's delay
// comes out at the front, the tail on `flush`). Samples are interleaved when
// there is more than one channel. An odd trailing byte of a chunk is held for
// the next one rather than dropped. Equal rates hand the bytes back as they
// are. Rates outside 1 Hz..384 kHz or a channel count outside 1..8 raise
// `morv_core::ValueError`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace morv_inference::realtime_session::internal {

class PcmResampler {
 public:
  PcmResampler(int input_rate, int output_rate, int channels = 1);
  PcmResampler(PcmResampler&&) noexcept;
  PcmResampler& operator=(PcmResampler&&) noexcept;
  ~PcmResampler();

  // Converted bytes for this chunk; may be shorter than its share at first.
  std::string process(std::string_view pcm16);
  // The samples still held in the filter; the resampler then starts afresh.
  std::string flush();

  int input_rate() const noexcept { return input_rate_; }
  int output_rate() const noexcept { return output_rate_; }
  int channels() const noexcept { return channels_; }

 private:
  struct Engine;
  std::string run(std::string_view samples, bool last);

  int input_rate_;
  int output_rate_;
  int channels_;
  std::string pending_byte_;
  std::unique_ptr<Engine> engine_;  // none when the rates are equal
};

// The whole of `pcm16` converted in one go (process and flush).
std::string resample_pcm16(std::string_view pcm16, int input_rate, int output_rate,
                           int channels = 1);

// Interleaved frames of `channels` samples to one channel: the mean of each
// frame's samples. A trailing partial frame is dropped.
std::string downmix_to_mono(std::string_view pcm16, int channels);

}  // namespace morv_inference::realtime_session::internal
