// [BETA] Modules concerning the input streamers for realtime session
// modules: `EventInputStreamer`, `FileInputStreamer`, `KeyboardInputStreamer`,
// `LinuxCameraInputStreamer`, `LinuxMicInputStreamer` and
// `WindowsMicInputStreamer`. Their base, `BaseInputStreamer`, is in
// input_streamer/input_streamer.hpp.
#pragma once

#include "morv_inference/realtime_session/input_streamer/event_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/file_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/keyboard_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/linux_camera_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/linux_mic_input_streamer.hpp"
#include "morv_inference/realtime_session/input_streamer/windows_mic_input_streamer.hpp"
