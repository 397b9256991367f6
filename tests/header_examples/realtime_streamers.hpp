// Streamers the realtime session examples hand to `start`.
#pragma once

#include <memory>

#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"

namespace header_example {

inline std::shared_ptr<morv_inference::realtime_session::input_streamer::BaseInputStreamer> mic,
    microphone, camera, keyboard;
inline std::shared_ptr<morv_inference::realtime_session::output_streamer::BaseOutputStreamer>
    speaker, file, console;

}  // namespace header_example
