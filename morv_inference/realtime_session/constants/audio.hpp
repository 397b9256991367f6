// Defines constants for audio processing.
//
// All realtime audio is raw PCM without a header: signed 16-bit little-endian
// samples, channels interleaved. Audio towards a model is 16 kHz mono
// (`InputAudioConfig`), audio from a model 24 kHz mono (`OutputAudioConfig`).
// `NoiseThreshold` is the gate for agent audio, on samples normalised by
// 32768.0.
#pragma once

namespace morv_inference::realtime_session::constants {

// Defines constants for input audio processing. 16 kHz covers the range of
// human speech and keeps latency and bandwidth low.
struct InputAudioConfig {
  InputAudioConfig() = delete;
  static constexpr int SAMPLE_RATE = 16000;
  static constexpr int CHANNELS = 1;
  static constexpr double CHUNK_DURATION = 0.1;
  static constexpr int BYTES_PER_SAMPLE = 2;
};

// Defines constants for output audio processing. Output has no sample width
// of its own: it is 16-bit too, `InputAudioConfig::BYTES_PER_SAMPLE`.
struct OutputAudioConfig {
  OutputAudioConfig() = delete;
  static constexpr int SAMPLE_RATE = 24000;
  static constexpr int CHANNELS = 1;
  // Seconds a speaker waits after handing one chunk to the device.
  static constexpr double DELAY = 0.01;
};

// Defines constants for noise threshold.
struct NoiseThreshold {
  NoiseThreshold() = delete;
  static constexpr double RMS = 0.001;
  static constexpr double SPIKE = 0.9;
  static constexpr double SPIKE_RATIO = 0.01;
};

}  // namespace morv_inference::realtime_session::constants
