/*
 * Feeds one file into the session's input queue, as a single text event or as paced audio events.
 * The constructor fixes the kind from the file name, and stream_input picks the text or the audio
 * path by it. Both paths open the file through morv_core::asyncify, while queue puts, pauses and
 * termination checks run in the session's coroutine. Failures on either path meet in stream_input,
 * which rewords them and closes the streamer through with_cleanup, so another run needs a new
 * initialize.
 */
#include "morv_inference/realtime_session/input_streamer/file_input_streamer.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/file_io.hpp"
#include "morv_core/task_group.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/audio_file_decoder.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;
using constants::InputAudioConfig;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;

namespace {

// The extensions whose MIME type is an audio type.
constexpr std::array<std::string_view, 22> kAudioExtensions = {
    ".aac", ".aif", ".aifc", ".aiff", ".amr",  ".au", ".flac", ".m4a", ".mid",  ".midi", ".mka",
    ".mp2", ".mp3", ".oga",  ".ogg",  ".opus", ".ra", ".snd",  ".wav", ".weba", ".wma",  ".3ga"};

// The text of a regular file; a FIFO or a device would hold the worker.
std::string read_whole_file(const std::string& path) {
  return morv_core::RegularFile::open(path).read_all();
}

// Opened on a worker: the open reads the file's head and its streams.
std::unique_ptr<internal::AudioFileDecoder> open_decoder(const std::string& path) {
  return std::make_unique<internal::AudioFileDecoder>(path);
}

}  // namespace

FileInputStreamer::FileInputStreamer(std::string path, double silence)
    : file_path(std::move(path)), silence_duration(silence) {
  // The error_code overload does not throw: a path that cannot be examined, for instance for lack
  // of permission, also counts as not found.
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(file_path), error)) {
    throw morv_core::FileNotFoundError("File not found: " + file_path);
  }
  // Settled once: changing the public file_path afterwards changes what is read, but not whether
  // it is treated as text or audio.
  type_ = _detect_type(file_path);
  _additional_message =
      "Streaming " + std::string(morv_core::to_string(type_)) + " from " + file_path;
}

RealtimeDataType FileInputStreamer::_detect_type(std::string_view path) {
  // Only the last suffix counts, in lower case: "talk.WAV" gives ".wav" and is audio, while a file
  // named just ".wav" has no extension for std::filesystem and is text.
  const std::string extension =
      morv_core::unicode_lower(std::filesystem::path(path).extension().string());
  for (std::string_view audio : kAudioExtensions) {
    if (extension == audio) {
      return RealtimeDataType::kAudio;
    }
  }
  return RealtimeDataType::kText;
}

awaitable<void> FileInputStreamer::stream_input() {
  // Checked before with_cleanup is entered, so an uninitialised streamer throws its AttributeError
  // without the "Failed to stream" wording.
  _validate_initialization();
  std::function<awaitable<void>()> stream = [this]() -> awaitable<void> {
    std::exception_ptr failure;
    try {
      if (type_ == RealtimeDataType::kText) {
        RealtimeEvent event = co_await _build_text_event();
        co_await input_queue->put(std::move(event));
      } else {
        co_await _stream_audio_events();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      internal::raise_as_runtime_error(
          failure, "Failed to stream file input: " + internal::exception_message(failure));
    }
  };
  std::function<awaitable<void>()> close_self = [this]() { return close(); };
  co_await morv_core::with_cleanup(stream, close_self);
}

awaitable<RealtimeEvent> FileInputStreamer::_build_text_event() {
  static const auto read = morv_core::asyncify(read_whole_file);
  auto reading = read(file_path);
  std::string bytes = co_await std::move(reading);
  co_return RealtimeEvent::input_text(morv_core::utf8_drop_invalid(bytes));
}

awaitable<void> FileInputStreamer::_stream_audio_events() {
  // Opened on a worker, then decoded and closed on the loop's thread: one
  // frame at a time is short, and the decoder is closed on every way out of
  // this scope.
  static const auto open = morv_core::asyncify(open_decoder);
  auto opening = open(file_path);
  const std::unique_ptr<internal::AudioFileDecoder> opened = co_await std::move(opening);
  internal::AudioFileDecoder& decoder = *opened;
  for (;;) {
    std::optional<RealtimeBytes> chunk;
    // A throwing decoder leaves chunk empty, so an error takes the same exit as the end of the
    // file, and what the resampler holds is still flushed.
    try {
      chunk = decoder.next_chunk();
    } catch (const std::exception& error) {
      _logger().error(std::string("Error during audio decoding: ") + error.what());
    }
    if (!chunk) {
      break;
    }
    // Worked out before the put, which moves the bytes away. At 16000 samples a second and 2 bytes
    // a sample, 3200 bytes last 0.1 s and give a pause of 0.07 s.
    const double pause = static_cast<double>(chunk->size()) /
                         (InputAudioConfig::SAMPLE_RATE * InputAudioConfig::BYTES_PER_SAMPLE) *
                         STREAMING_BUFFER_FACTOR;
    co_await _check_termination();
    co_await input_queue->put(
        RealtimeEvent::input_audio(std::move(*chunk), schema::pcm_metadata()));
    co_await morv_core::sleep_for(pause);
  }
  // Outside the loop's try, so a failure here is not just logged but ends the stream with an
  // exception.
  RealtimeBytes held = decoder.flush();
  if (!held.empty()) {
    co_await _check_termination();
    co_await input_queue->put(RealtimeEvent::input_audio(std::move(held), schema::pcm_metadata()));
  }
  // The product is cut to whole samples: 5.0 s gives 80000 samples and 160000 zero bytes, and 0 s
  // still puts an empty event. A negative count must stop here, since the cast to size_t would
  // turn it into a huge size.
  const auto samples = static_cast<long long>(InputAudioConfig::SAMPLE_RATE * silence_duration);
  if (samples < 0) {
    throw morv_core::ValueError("negative count");
  }
  RealtimeBytes silence(static_cast<std::size_t>(samples) * InputAudioConfig::BYTES_PER_SAMPLE, 0);
  co_await _check_termination();
  co_await input_queue->put(RealtimeEvent::input_audio(std::move(silence), schema::pcm_metadata()));
}

}  // namespace morv_inference::realtime_session::input_streamer
