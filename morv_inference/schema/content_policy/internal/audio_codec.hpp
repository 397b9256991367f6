// Decoding, slicing and encoding audio for the audio constraint. WAV (PCM and
// IEEE float) is read and written here; every other format goes through the
// `ffmpeg` executable, started without a shell on private temporary files.
//
// Only formats of the allow-list reach FFmpeg, under FFmpeg's own format
// names; playlists and indirection formats (HLS, concat lists, SDP, ...) are
// refused, and FFmpeg may open local files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"

namespace morv_inference::schema::content_policy::internal {

class CouldntDecodeError : public morv_core::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* type_name() const noexcept override { return "CouldntDecodeError"; }
};

class CouldntEncodeError : public morv_core::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  const char* type_name() const noexcept override { return "CouldntEncodeError"; }
};

// Interleaved little-endian PCM frames.
struct AudioSegment {
  int channels = 1;
  int sample_rate = 8000;
  int sample_width = 2;  // bytes per sample
  bool is_float = false;
  std::string frames;

  std::int64_t frame_count() const;
  // Rounded to the nearest millisecond.
  std::int64_t length_ms() const;
  // Milliseconds from `start_ms` (negative: from the end; none: the
  // beginning) to `end_ms` (none: the end).
  AudioSegment slice(std::optional<std::int64_t> start_ms,
                     std::optional<std::int64_t> end_ms) const;
};

// FFmpeg's demuxer and muxer names for an attachment's format name, or none
// for a format outside the allow-list.
struct FfmpegFormat {
  std::string demuxer;
  std::string muxer;
};
std::optional<FfmpegFormat> ffmpeg_format_for(std::string_view format);

// The executable `name` on PATH, as the shell would find it.
std::optional<std::string> find_executable(std::string_view name);

// CouldntDecodeError for bytes that are no audio of `format`; ValueError for
// a format outside the allow-list.
AudioSegment decode_audio(std::string_view data, std::string_view format);

// `bitrate` is digits followed by "k". CouldntEncodeError when the encoder
// fails; ValueError for a format outside the allow-list.
std::string export_audio(const AudioSegment& audio, std::string_view format,
                         const std::optional<std::string>& bitrate = std::nullopt);

// WAV alone, without FFmpeg.
AudioSegment decode_wav(std::string_view data);
std::string encode_wav(const AudioSegment& audio);

}  // namespace morv_inference::schema::content_policy::internal
