// [BETA] An output streamer that saves the session's output to files.
//
// Text events are appended to a transcript (UTF-8, emptied when the streamer
// is constructed): each piece as received, with "\n\n" for a
// `TEXT_COMPLETE` activity and the activity's name for any other activity.
// Audio events are collected and written at `close` as one WAV file (mono,
// 16-bit, 24000 frames per second), replacing an earlier one. Images are
// ignored. `output_types` limits what is saved (text and audio by default).
//
//   auto files = std::make_shared<FileOutputStreamer>();   // output/output.txt, output/output.wav
//
// The constructor creates the directories of both files; its errors reach
// the caller. Once constructed the streamer never raises for a failed write:
// it logs "Failed to write to <path>: <reason>" or "WAV Writing Error at
// <path>: <reason>" and goes on. `handle` throws AttributeError
// "'FileOutputStreamer' is not initialized." without a state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace morv_inference::realtime_session::output_streamer {

inline constexpr std::string_view BASE_DIR = "output";
inline constexpr std::string_view TEXT_FILENAME = "output.txt";
inline constexpr std::string_view AUDIO_FILENAME = "output.wav";

class FileOutputStreamer : public BaseOutputStreamer {
 public:
  explicit FileOutputStreamer(
      std::optional<std::vector<schema::RealtimeDataType>> output_types = std::nullopt,
      std::filesystem::path base_dir = std::filesystem::path(BASE_DIR),
      std::string text_filename = std::string(TEXT_FILENAME),
      std::string audio_filename = std::string(AUDIO_FILENAME));

  boost::asio::awaitable<void> handle(const schema::RealtimeEvent& event) override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "FileOutputStreamer"; }

  std::vector<schema::RealtimeDataType> output_types;
  std::filesystem::path base_dir;
  std::filesystem::path text_path;
  std::filesystem::path audio_path;

 protected:
  boost::asio::awaitable<void> _handle_text_event(const schema::RealtimeEvent& event);
  boost::asio::awaitable<void> _handle_audio_event(const schema::RealtimeEvent& event);
  boost::asio::awaitable<void> _save_audio_response();
  static void _write_wav_file(const std::filesystem::path& filename,
                              const std::vector<std::uint8_t>& data);

 private:
  bool saves(schema::RealtimeDataType type) const;

  std::vector<schema::RealtimeBytes> audio_buffer_;
  bool text_in_audio_ = false;
};

}  // namespace morv_inference::realtime_session::output_streamer
