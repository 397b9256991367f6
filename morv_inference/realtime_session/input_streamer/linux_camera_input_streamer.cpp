/*
 * Reads camera frames, encodes them as JPEG and queues them as image events, with the blocking
 * work wrapped by morv_core::asyncify. stream_input opens the device, then loops over read, encode
 * and put, passing its error count through _handle_read_failure. The open source lives in
 * container_, and device_use_ is the lock that opening, reading and closing take in turn. Because
 * close takes the same lock, it can be called while a read is under way.
 */
#include "morv_inference/realtime_session/input_streamer/linux_camera_input_streamer.hpp"

#include <exception>
#include <functional>
#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"
#include "morv_inference/utils/validation.hpp"

namespace morv_inference::realtime_session::input_streamer {

using boost::asio::awaitable;
using constants::InputImageConfig;
using schema::RealtimeEvent;

namespace {

// Folds a missing source, an empty read and a thrown std::exception into nullopt, so the caller
// counts them as one kind of failure. The shared pointer is taken by value, which keeps the source
// alive while the worker uses it.
std::optional<VideoFrame> read_from(std::shared_ptr<FrameSource> source) {
  if (!source) {
    return std::nullopt;
  }
  try {
    return source->read_frame();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void close_source(std::shared_ptr<FrameSource> source) {
  source->close();
}

}  // namespace

LinuxCameraInputStreamer::LinuxCameraInputStreamer(std::string device_path, int fps,
                                                   FrameSourceOpener opener)
    : device_path(std::move(device_path)), fps(fps), opener_(std::move(opener)) {
  _additional_message = "Camera streaming is active.";
  utils::validate_os("linux", class_name());
}

LinuxCameraInputStreamer::~LinuxCameraInputStreamer() = default;

awaitable<void> LinuxCameraInputStreamer::stream_input() {
  _validate_initialization();
  co_await _setup_container();
  int consecutive_errors = 0;
  for (;;) {
    co_await _check_termination();
    std::optional<VideoFrame> frame;
    {
      // Released at the end of this block, so close is not held up by the put or by a back-off.
      morv_core::AsyncLock lock = co_await device_use_.scoped_lock();
      static const auto read = morv_core::asyncify(read_from);
      auto reading = read(container_);
      frame = co_await std::move(reading);
    }
    if (!frame) {
      consecutive_errors = co_await _handle_read_failure(consecutive_errors);
      continue;
    }
    static const auto encode =
        morv_core::asyncify([](VideoFrame picture) { return _encode_frame_to_jpeg(picture); });
    auto encoding = encode(std::move(*frame));
    std::vector<std::uint8_t> jpeg = co_await std::move(encoding);
    // An empty result counts like a failed read, whereas an exception from the encoder leaves the
    // loop and ends the stream.
    if (jpeg.empty()) {
      consecutive_errors = co_await _handle_read_failure(consecutive_errors);
      continue;
    }
    consecutive_errors = 0;
    co_await input_queue->put(RealtimeEvent::input_image(std::move(jpeg), schema::jpeg_metadata()));
  }
}

awaitable<void> LinuxCameraInputStreamer::_setup_container() {
  // Not static, unlike the other wrappers: it captures this streamer's own opener, as a copy.
  auto open = morv_core::asyncify([opener = opener_](std::string path, int rate) {
    return std::shared_ptr<FrameSource>(opener(path, rate));
  });
  std::shared_ptr<FrameSource> opened;
  std::exception_ptr failure;
  try {
    morv_core::AsyncLock lock = co_await device_use_.scoped_lock();
    auto opening = open(device_path, fps);
    opened = co_await std::move(opening);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    internal::raise_as_runtime_error(
        failure,
        "Failed to start Linux camera. Please ensure camera device exists and is accessible.");
  }
  // Reached on success only, so a failed open leaves container_ as it was.
  container_ = std::move(opened);
}

awaitable<int> LinuxCameraInputStreamer::_handle_read_failure(int consecutive_errors) {
  ++consecutive_errors;
  // With a limit of 30, failures 1 to 29 each wait 0.1 s and the 30th throws at once, so a dead
  // camera is given up after about 2.9 s of waiting.
  if (consecutive_errors >= InputImageConfig::MAX_CONSECUTIVE_READ_ERRORS) {
    throw morv_core::RuntimeError(
        "Linux camera stream failed: exceeded max consecutive read errors.");
  }
  co_await morv_core::sleep_for(InputImageConfig::RETRY_BACKOFF_SECONDS);
  co_return consecutive_errors;
}

std::optional<VideoFrame> LinuxCameraInputStreamer::_read_next_frame() {
  return read_from(container_);
}

std::vector<std::uint8_t> LinuxCameraInputStreamer::_encode_frame_to_jpeg(const VideoFrame& frame) {
  try {
    return encode_jpeg(frame);
  } catch (const std::exception&) {
    std::throw_with_nested(morv_core::RuntimeError("Failed to encode frame to JPEG bytes."));
  }
}

awaitable<void> LinuxCameraInputStreamer::close() {
  std::function<awaitable<void>()> shut_device = [this]() -> awaitable<void> {
    // Waits for a read still running in a worker before the device goes.
    morv_core::AsyncLock lock = co_await device_use_.scoped_lock();
    // Emptied under the lock, so a second close finds nothing and the device is not closed twice.
    std::shared_ptr<FrameSource> source = std::exchange(container_, nullptr);
    if (source) {
      static const auto shut = morv_core::asyncify(close_source);
      auto shutting = shut(source);
      co_await std::move(shutting);
    }
  };
  std::function<awaitable<void>()> release = [this]() { return BaseInputStreamer::close(); };
  co_await morv_core::with_cleanup(shut_device, release);
}

}  // namespace morv_inference::realtime_session::input_streamer
