// Defines constants for image processing: the camera capture defaults.
#pragma once

#include <string_view>

namespace morv_inference::realtime_session::constants {

// Defines constants for input image processing.
struct InputImageConfig {
  InputImageConfig() = delete;
  static constexpr std::string_view DEVICE_PATH = "/dev/video0";
  static constexpr int FPS = 3;
  // Consecutive failed frames at which the camera stream fails.
  static constexpr int MAX_CONSECUTIVE_READ_ERRORS = 30;
  static constexpr double RETRY_BACKOFF_SECONDS = 0.1;
};

}  // namespace morv_inference::realtime_session::constants
