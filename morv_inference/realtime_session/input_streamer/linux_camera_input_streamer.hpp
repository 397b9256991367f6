// [BETA] A Linux camera input streamer that emits image events.
//
// `stream_input` opens the camera (FFmpeg's v4l2 input, `device_path` at
// `fps` frames per second) and puts every frame on the input queue as a JPEG
// input image event ("mime_type": "image/jpeg"). Opening, reading, encoding
// and closing run on worker threads. A frame that cannot be read counts as a
// failure; after 30 in a row the stream throws RuntimeError "Linux camera
// stream failed: exceeded max consecutive read errors.", and below that it
// waits 0.1 s and reads again; a good frame resets the count. A device that
// cannot be opened throws RuntimeError "Failed to start Linux camera. Please
// ensure camera device exists and is accessible.", and a frame that cannot be
// encoded "Failed to encode frame to JPEG bytes.". `close` waits for a read
// or encoding still running, closes the camera and runs the base close.
// Constructing it elsewhere than on Linux throws OSError.
//
//   auto camera = std::make_shared<LinuxCameraInputStreamer>();   // /dev/video0, 3 fps
//
// Tests pass an opener of their own frame source as the third argument.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "morv_core/async_sync.hpp"
#include "morv_inference/realtime_session/constants/image.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/video_capture.hpp"

namespace morv_inference::realtime_session::input_streamer {

class LinuxCameraInputStreamer : public BaseInputStreamer {
 public:
  explicit LinuxCameraInputStreamer(
      std::string device_path = std::string(constants::InputImageConfig::DEVICE_PATH),
      int fps = constants::InputImageConfig::FPS, FrameSourceOpener opener = open_v4l2_camera);
  ~LinuxCameraInputStreamer() override;

  boost::asio::awaitable<void> stream_input() override;
  boost::asio::awaitable<void> close() override;
  std::string class_name() const override { return "LinuxCameraInputStreamer"; }

  std::string device_path;
  int fps;

 protected:
  boost::asio::awaitable<void> _setup_container();
  boost::asio::awaitable<int> _handle_read_failure(int consecutive_errors);
  std::optional<VideoFrame> _read_next_frame();
  static std::vector<std::uint8_t> _encode_frame_to_jpeg(const VideoFrame& frame);

 private:
  FrameSourceOpener opener_;
  std::shared_ptr<FrameSource> container_;
  // Held across every worker call on the camera, so `close` never frees the
  // device under a read.
  morv_core::AsyncMutex device_use_;
};

}  // namespace morv_inference::realtime_session::input_streamer
