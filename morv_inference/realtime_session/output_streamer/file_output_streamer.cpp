/*
 * Saves text as it arrives and audio only at the end. A text event is appended to the transcript
 * at once, whereas an audio event just adds a chunk to a buffer that `close` joins and writes as
 * one WAV file, so without `close` no audio is saved. Both paths first ask `saves` whether their
 * type is wanted. Exceptions from either write are caught and logged, so they do not reach the
 * session.
 */
#include "morv_inference/realtime_session/output_streamer/file_output_streamer.hpp"

#include <algorithm>
#include <fstream>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/wav_writer.hpp"

namespace morv_inference::realtime_session::output_streamer {

using boost::asio::awaitable;
using schema::RealtimeActivityType;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventType;

namespace {

void append_text(const std::filesystem::path& path, const std::string& piece) {
  std::ofstream out(path, std::ios::app);
  if (!out) {
    throw morv_core::OSError("[Errno 2] No such file or directory: '" + path.string() + "'");
  }
  out << piece;
  // Buffered text may reach the file only on closing, so the stream is checked again afterwards; a
  // full disk can first show here.
  out.close();
  if (!out) {
    throw morv_core::OSError("Cannot write " + path.string());
  }
}

// Opening with `trunc` is enough: it creates a missing file and empties an existing one.
void truncate_text(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    throw morv_core::OSError("Cannot create " + path.string());
  }
}

}  // namespace

// A missing list and an empty one both select text and audio, so no argument turns all saving off.
// The two paths are built from `base_dir`, which must stay declared before them in the class
// because members are initialized in declaration order.
FileOutputStreamer::FileOutputStreamer(std::optional<std::vector<RealtimeDataType>> types,
                                       std::filesystem::path dir, std::string text_filename,
                                       std::string audio_filename)
    : output_types(
          types && !types->empty()
              ? std::move(*types)
              : std::vector<RealtimeDataType>{RealtimeDataType::kText, RealtimeDataType::kAudio}),
      base_dir(std::move(dir)),
      text_path(base_dir / text_filename),
      audio_path(base_dir / audio_filename) {
  _additional_message = "Output events will be saved to files.";
  // A filename may contain directories: base "output" with "logs/a.txt" creates "output/logs". An
  // empty base with a bare filename has an empty parent, which is replaced by the current
  // directory.
  std::filesystem::create_directories(text_path.parent_path().empty() ? "."
                                                                      : text_path.parent_path());
  std::filesystem::create_directories(audio_path.parent_path().empty() ? "."
                                                                       : audio_path.parent_path());
  // Runs even when `output_types` leaves text out, so an earlier transcript is emptied in that
  // case too.
  truncate_text(text_path);
}

bool FileOutputStreamer::saves(RealtimeDataType type) const {
  return std::find(output_types.begin(), output_types.end(), type) != output_types.end();
}

awaitable<void> FileOutputStreamer::handle(const RealtimeEvent& event) {
  _validate_initialization();
  if (event.data_type == RealtimeDataType::kText) {
    co_await _handle_text_event(event);
  } else if (event.data_type == RealtimeDataType::kAudio) {
    co_await _handle_audio_event(event);
  }
}

awaitable<void> FileOutputStreamer::_handle_text_event(const RealtimeEvent& event) {
  if (!saves(RealtimeDataType::kText)) {
    co_return;
  }
  static const auto append = morv_core::asyncify(append_text);
  std::string failure;
  try {
    if (!event.has_text()) {
      throw morv_core::TypeError("write() argument must be str, not bytes");
    }
    // The activity's own text is swapped for a blank line: "Hello", `kTextComplete`, "Bye" are
    // stored as "Hello\n\nBye".
    const bool turn_complete = event.is_activity(RealtimeActivityType::kTextComplete);
    std::string piece = turn_complete ? std::string("\n\n") : event.text();
    // The append is awaited before returning, so pieces keep their order as long as the caller
    // awaits one `handle` before starting the next.
    auto appending = append(text_path, piece);
    co_await std::move(appending);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    _logger().error("Failed to write to " + text_path.string() + ": " + failure);
  }
}

awaitable<void> FileOutputStreamer::_handle_audio_event(const RealtimeEvent& event) {
  if (!saves(RealtimeDataType::kAudio)) {
    co_return;
  }
  if (event.has_bytes()) {
    audio_buffer_.push_back(event.bytes());
  } else {
    // Text cannot be audio; keeping it makes the save fail as it should.
    audio_buffer_.push_back({});
    // The flag alone would not be enough: `_save_audio_response` returns early on an empty buffer,
    // so the empty chunk pushed above is what gets it as far as the check.
    text_in_audio_ = true;
  }
}

awaitable<void> FileOutputStreamer::close() {
  // A failed save is caught inside the call, so the base `close` below still runs.
  if (saves(RealtimeDataType::kAudio)) {
    co_await _save_audio_response();
  }
  co_await BaseOutputStreamer::close();
}

awaitable<void> FileOutputStreamer::_save_audio_response() {
  // Buffer and flag are taken and reset before the write, so a second `close` finds no chunks and
  // leaves the file alone. Chunks of a failed save are not kept for another try.
  std::vector<schema::RealtimeBytes> chunks = std::exchange(audio_buffer_, {});
  const bool had_text = std::exchange(text_in_audio_, false);
  if (chunks.empty()) {
    co_return;
  }
  try {
    if (had_text) {
      throw morv_core::TypeError("sequence item: expected a bytes-like object, str found");
    }
    std::vector<std::uint8_t> data;
    for (const auto& chunk : chunks) {
      data.insert(data.end(), chunk.begin(), chunk.end());
    }
    _write_wav_file(audio_path, data);
    _logger().info("Audio saved: " + audio_path.string());
  } catch (const std::exception& error) {
    _logger().error("WAV Writing Error at " + audio_path.string() + ": " + error.what());
  }
}

void FileOutputStreamer::_write_wav_file(const std::filesystem::path& filename,
                                         const std::vector<std::uint8_t>& data) {
  internal::write_wav_file(filename,
                           internal::WavFormat{constants::OutputAudioConfig::CHANNELS,
                                               constants::InputAudioConfig::BYTES_PER_SAMPLE,
                                               constants::OutputAudioConfig::SAMPLE_RATE},
                           data);
}

}  // namespace morv_inference::realtime_session::output_streamer
