// [BETA] An input streamer that reads input text or audio from a file.
//
// The kind follows the file name: a name whose MIME type is an audio type
// (".wav", ".mp3", ".flac", ...) is audio, anything else text. A text file
// becomes one input text event holding the whole file decoded as UTF-8
// (invalid bytes dropped). An audio file is decoded with FFmpeg and resampled
// to 16-bit mono 16 kHz; each decoded frame becomes one input audio event
// ("mime_type": "audio/pcm"), followed by a pause of 0.7 of its play time, so
// the file plays at about 1.4 times real time; then what the resampler held
// back, and finally one event of `silence_duration` seconds of silence. The
// streamer ends (and closes itself) when the file is used up; the
// conversation goes on.
//
//   auto file = std::make_shared<FileInputStreamer>("question.wav");
//
// The constructor throws FileNotFoundError "File not found: <path>" when
// nothing exists at the path. `stream_input` throws RuntimeError "Failed to
// stream file input: <reason>" when the file cannot be read or opened, or is
// no regular file ("Not a regular file (a FIFO): '<path>'": a FIFO or a
// device, also behind a symbolic link, is refused without being waited on or
// read), and stops by cancellation when the session terminates. The file is
// opened on a worker thread, never the event loop's. A frame that cannot be
// decoded ends the audio there with the error line "Error during audio
// decoding: <reason>"; the silence still follows.
#pragma once

#include <string>
#include <string_view>

#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"

namespace morv_inference::realtime_session::input_streamer {

inline constexpr std::string_view AUDIO_FORMAT = "s16";
inline constexpr std::string_view AUDIO_LAYOUT = "mono";
inline constexpr double STREAMING_BUFFER_FACTOR = 0.7;

class FileInputStreamer : public BaseInputStreamer {
 public:
  explicit FileInputStreamer(std::string file_path, double silence_duration = 5.0);

  boost::asio::awaitable<void> stream_input() override;
  std::string class_name() const override { return "FileInputStreamer"; }

  std::string file_path;
  double silence_duration;

  static schema::RealtimeDataType _detect_type(std::string_view path);

 protected:
  boost::asio::awaitable<schema::RealtimeEvent> _build_text_event();
  boost::asio::awaitable<void> _stream_audio_events();

 private:
  schema::RealtimeDataType type_;
};

}  // namespace morv_inference::realtime_session::input_streamer
