// Audio and bytes for realtime tests: 16-bit little-endian PCM made to
// order, its level, and the hex form the wire recordings use.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>

namespace morv_test {

// `frames` frames of a sine of `frequency` Hz and `amplitude` at `rate`,
// the same sample in each of `channels`.
inline std::string pcm16_sine(int rate, int channels, std::size_t frames, double amplitude,
                              double frequency = 1000.0) {
  std::string pcm;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(std::lround(
        amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate)));
    for (int c = 0; c < channels; ++c) {
      pcm.push_back(static_cast<char>(sample & 0xff));
      pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
    }
  }
  return pcm;
}

inline std::string pcm16_constant(std::size_t samples, std::int16_t value) {
  std::string pcm;
  for (std::size_t i = 0; i < samples; ++i) {
    pcm.push_back(static_cast<char>(value & 0xff));
    pcm.push_back(static_cast<char>((value >> 8) & 0xff));
  }
  return pcm;
}

inline std::int16_t pcm16_at(std::string_view pcm, std::size_t index) {
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint8_t>(pcm[2 * index]) |
                                 (static_cast<std::uint8_t>(pcm[2 * index + 1]) << 8)));
}

// RMS of mono PCM, leaving out `edge` samples at each end (where a
// resampling filter ramps in and out).
inline double pcm16_rms(std::string_view pcm, std::size_t edge = 0) {
  const std::size_t count = pcm.size() / 2;
  double sum = 0;
  std::size_t used = 0;
  for (std::size_t i = edge; i + edge < count; ++i) {
    const double sample = pcm16_at(pcm, i);
    sum += sample * sample;
    ++used;
  }
  return used == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(used));
}

inline std::string bytes_from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

}  // namespace morv_test
