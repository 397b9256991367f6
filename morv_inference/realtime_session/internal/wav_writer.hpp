// A RIFF WAVE file of uncompressed PCM, written whole: the 44-byte header
// (sizes filled in from the data) followed by the frames. An existing file is
// replaced. A data size that is not even gets RIFF's pad byte after the data.
// Throws OSError when the file cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace morv_inference::realtime_session::internal {

struct WavFormat {
  int channels = 1;
  int sample_width = 2;  // bytes per sample
  int frame_rate = 24000;
};

void write_wav_file(const std::filesystem::path& path, const WavFormat& format,
                    std::span<const std::uint8_t> frames);

}  // namespace morv_inference::realtime_session::internal
