/*
 * Checks rate conversion and downmixing of 16-bit PCM, mostly on generated sine waves. `sine_pcm`
 * makes the bytes and `samples_of` turns a result back into numbers, which are then judged by
 * length, loudness and pitch because a filter does not reproduce exact samples. The streaming
 * class is compared with the one-shot function and needs a final `flush` after its last chunk.
 */
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"

namespace {

using morv_inference::realtime_session::internal::downmix_to_mono;
using morv_inference::realtime_session::internal::PcmResampler;
using morv_inference::realtime_session::internal::resample_pcm16;

// The same sample is repeated for each channel, which gives interleaved frames in the machine's
// byte order. The amplitude must stay within 32767 to fit the cast.
std::string sine_pcm(int rate, double seconds, double frequency, double amplitude,
                     int channels = 1) {
  const int frames = static_cast<int>(rate * seconds);
  std::string out;
  for (int i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) {
      out.append(reinterpret_cast<const char*>(&sample), 2);
    }
  }
  return out;
}

// Copying avoids reading through a misaligned pointer; an odd last byte is left out.
std::vector<std::int16_t> samples_of(const std::string& pcm) {
  std::vector<std::int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

// Covers `from` up to but not including `to`. The range must not be empty, or the mean divides by
// zero.
double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i)
    sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(to - from));
}

// A sine rises through zero once per period, so over one second the count is close to its
// frequency in hertz. The very first sample has no predecessor and cannot count.
int rising_zero_crossings(const std::vector<std::int16_t>& s) {
  int count = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    count += (s[i - 1] < 0 && s[i] >= 0) ? 1 : 0;
  return count;
}

TEST(PcmResampler, KeepsDurationLevelAndPitchAcrossRates) {
  struct Case {
    int from;
    int to;
  };
  for (const Case c :
       {Case{16000, 24000}, Case{24000, 16000}, Case{48000, 24000}, Case{8000, 24000}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const auto out = samples_of(resample_pcm16(sine_pcm(c.from, 1.0, 440, 10000), c.from, c.to));
    // Allows 0.2 percent: 48 samples at 24000 and 32 at 16000.
    EXPECT_NEAR(double(out.size()), double(c.to), c.to * 0.002);
    // Leave out the filter's run-in and run-out at the edges.
    const std::size_t edge = out.size() / 10;
    // The RMS of a sine is its amplitude divided by the root of two, here about 7071.
    EXPECT_NEAR(rms(out, edge, out.size() - edge), 10000 / std::sqrt(2.0), 150);
    EXPECT_NEAR(rising_zero_crossings(out), 440, 2);
  }
}

TEST(PcmResampler, ChunkedStreamMatchesWholeConversion) {
  // Half a second is 8000 samples or 16000 bytes, which makes 50 chunks of 317 bytes and a last
  // one of 150.
  const std::string input = sine_pcm(16000, 0.5, 300, 8000);
  const std::string whole = resample_pcm16(input, 16000, 24000);
  PcmResampler resampler(16000, 24000);
  std::string chunked;
  // Odd chunk sizes split samples between chunks; no byte may be lost.
  for (std::size_t at = 0; at < input.size(); at += 317) {
    chunked += resampler.process(std::string_view(input).substr(at, 317));
  }
  // Releases what the resampler still holds back; the sizes match only after this.
  chunked += resampler.flush();
  ASSERT_EQ(chunked.size(), whole.size());
  const auto a = samples_of(chunked);
  const auto b = samples_of(whole);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(a[i], b[i], 1) << "sample " << i;
  }
}

TEST(PcmResampler, EqualRatesPassBytesThrough) {
  PcmResampler same(24000, 24000);
  // Three bytes are one sample and a half. The spare 03 is kept, joins the 04 of the next call,
  // and leaves 00 waiting; `flush` then drops that half sample and returns nothing.
  EXPECT_EQ(same.process("\x01\x02\x03"), "\x01\x02");
  EXPECT_EQ(same.process(std::string("\x04\x00", 2)), std::string("\x03\x04", 2));
  EXPECT_EQ(same.flush(), "");
}

TEST(PcmResampler, StereoFortyEightKilohertzBecomesMonoTwentyFour) {
  // Both channels carry the same wave, so averaging them keeps the amplitude of 12000.
  const std::string stereo = sine_pcm(48000, 1.0, 440, 12000, 2);
  const auto out = samples_of(resample_pcm16(downmix_to_mono(stereo, 2), 48000, 24000));
  EXPECT_NEAR(double(out.size()), 24000, 48);
  EXPECT_NEAR(rms(out, 2400, out.size() - 2400), 12000 / std::sqrt(2.0), 200);
}

TEST(PcmResampler, RejectsImpossibleRatesAndChannels) {
  EXPECT_THROW(PcmResampler(0, 24000), morv_core::ValueError);
  EXPECT_THROW(PcmResampler(16000, -1), morv_core::ValueError);
  EXPECT_THROW(PcmResampler(16000, 24000, 0), morv_core::ValueError);
  EXPECT_THROW(downmix_to_mono("abcd", 9), morv_core::ValueError);
}

TEST(DownmixToMono, AveragesEachFrameAndDropsAPartialOne) {
  const std::vector<std::int16_t> frames = {100, 300, -32768, -32768, 32767, -32768, 7};
  std::string pcm(reinterpret_cast<const char*>(frames.data()), frames.size() * 2);
  // 100 and 300 give 200. Two times -32768 sums to -65536, which needs more than 16 bits before
  // halving. 32767 and -32768 sum to -1, and half of that is cut towards zero. The lone 7 is no
  // full frame.
  EXPECT_EQ(samples_of(downmix_to_mono(pcm, 2)), (std::vector<std::int16_t>{200, -32768, 0}));
}

}  // namespace
