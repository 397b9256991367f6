// Camera frames, read with FFmpeg's v4l2 input, and their JPEG encoding.
//
// A `FrameSource` is blocking: run its calls on a worker thread. The v4l2
// source opens the device with the "framerate" option and yields the decoded
// frames of its first video stream; `read_frame` returns none when no frame
// could be read (or the frames ended, in which case reading goes on from the
// same device). `encode_jpeg` turns a frame of any pixel format FFmpeg knows
// into a JPEG picture with the encoder's defaults; RuntimeError on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv_inference::realtime_session {

// One picture: `pixels` holds the planes of `pixel_format` (FFmpeg's name,
// "rgb24", "yuyv422", ...) one after the other, rows without padding.
struct VideoFrame {
  int width = 0;
  int height = 0;
  std::string pixel_format;
  std::vector<std::uint8_t> pixels;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual std::optional<VideoFrame> read_frame() = 0;
  virtual void close() = 0;
};

// Opens a camera: the device path and the frame rate.
using FrameSourceOpener = std::function<std::unique_ptr<FrameSource>(const std::string&, int)>;

// FFmpeg's v4l2 input; RuntimeError naming FFmpeg's reason when the device
// cannot be opened.
std::unique_ptr<FrameSource> open_v4l2_camera(const std::string& device_path, int fps);

std::vector<std::uint8_t> encode_jpeg(const VideoFrame& frame);

}  // namespace morv_inference::realtime_session
