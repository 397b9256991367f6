// Decoding, slicing and encoding audio for the audio constraint. WAV (PCM and
// IEEE float) is read and written here; every other format goes through the
// `ffmpeg` executable, started without a shell on private temporary files.
//
// Only formats of the allow-list reach FFmpeg, under FFmpeg's own format
// names; playlists and indirection formats (HLS, concat lists, SDP, ...) are
// refused, and FFmpeg may open local files only.
#pragma once

#include <chrono>
#include <cstddef>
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

// Interleaved little-endian PCM frames. A decode may hold only a window of
// what it decoded: the frames before and after the window are counted, so
// the length stays that of the whole audio, and a slice must fall inside the
// window.
struct AudioSegment {
  int channels = 1;
  int sample_rate = 8000;
  int sample_width = 2;  // bytes per sample
  bool is_float = false;
  std::string frames;  // the frames held
  std::int64_t frames_before = 0;
  std::int64_t frames_after = 0;
  // False when the decode stopped at `DecodeLimits::stop_after_ms`: the audio
  // is at least this long.
  bool complete = true;

  std::int64_t frame_width() const;
  // Every frame decoded, held or not.
  std::int64_t frame_count() const;
  // Rounded to the nearest millisecond.
  std::int64_t length_ms() const;
  // Milliseconds from `start_ms` (negative: from the end; none: the
  // beginning) to `end_ms` (none: the end). RuntimeError when the part
  // reaches frames that are not held.
  AudioSegment slice(std::optional<std::int64_t> start_ms,
                     std::optional<std::int64_t> end_ms) const;
};

// A few seconds of compressed silence can decode to gigabytes of samples, so
// a decode holds what its caller needs and counts the rest.
inline constexpr std::size_t kMaxHeldAudioBytes = 256u << 20;
inline constexpr std::chrono::milliseconds kFfmpegDeadline = std::chrono::seconds(120);

struct DecodeLimits {
  // Frames held: this many milliseconds from the start, or from the end with
  // `hold_end`; none holds everything.
  std::optional<std::int64_t> hold_ms = std::nullopt;
  bool hold_end = false;
  // Decoding stops once this much audio was decoded; the segment is then
  // incomplete.
  std::optional<std::int64_t> stop_after_ms = std::nullopt;
  // Holding more is refused with a ValueError.
  std::size_t max_held_bytes = kMaxHeldAudioBytes;
  // For each run of FFmpeg; past it the run is killed and TimeoutError raised.
  std::chrono::milliseconds deadline = kFfmpegDeadline;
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
// a format outside the allow-list or a decode that holds more than the
// limits allow; TimeoutError when FFmpeg runs past the deadline. FFmpeg's
// output is read as it comes, never kept whole.
AudioSegment decode_audio(std::string_view data, std::string_view format,
                          const DecodeLimits& limits = {});

// `bitrate` is digits followed by "k". CouldntEncodeError when the encoder
// fails; ValueError for a format outside the allow-list or a segment that is
// not held whole; TimeoutError as above.
std::string export_audio(const AudioSegment& audio, std::string_view format,
                         const std::optional<std::string>& bitrate = std::nullopt,
                         std::chrono::milliseconds deadline = kFfmpegDeadline);

// `data` of `format` encoded again in that format at `bitrate`, straight from
// file to file, so that the decoded samples are never held. Errors as
// `export_audio`.
std::string transcode_audio(std::string_view data, std::string_view format,
                            const std::string& bitrate,
                            std::chrono::milliseconds deadline = kFfmpegDeadline);

// WAV alone, without FFmpeg.
AudioSegment decode_wav(std::string_view data, const DecodeLimits& limits = {});
std::string encode_wav(const AudioSegment& audio);

}  // namespace morv_inference::schema::content_policy::internal
